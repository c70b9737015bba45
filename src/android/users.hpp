// Whose apps are shown: the user the phone is switched to, asked of the phone itself. Every
// package-manager command names that user, so a profile closed to the shell changes nothing and
// a deletion leaves the copies in other profiles alone.
#pragma once

#include "android/access.hpp"
#include "records.hpp"

namespace voxtrel::android {

// The user `am get-current-user` answered with; the owner when it answered with anything else
// (a phone older than the command) or not at all.
int user_from(const Result<std::string>& answer);

// Asks the phone.
int current_user(AdbPhone& phone);

}  // namespace voxtrel::android
