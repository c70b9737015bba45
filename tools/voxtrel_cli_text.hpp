// What voxtrel-cli prints comes partly from phones and ADB servers (error texts, app names): at a
// terminal an escape sequence in it would act on the terminal (set its title, write the
// clipboard). These make such text inert.
#pragma once

#include <string>
#include <string_view>

namespace voxtrel::cli {

// One line of plain text: C0 controls (line feeds too), DEL and bytes that are not UTF-8 as
// \xNN; C1 controls and the bidirectional embeddings, overrides and isolates as \u{NNNN}.
std::string terminal_line(std::string_view text);

// JSON text (as dump writes it: valid UTF-8, C0 controls already escaped in strings) with DEL, C1
// controls and the bidirectional controls escaped as \uNNNN, which reads back as the same JSON.
std::string terminal_json(std::string_view json);

}  // namespace voxtrel::cli
