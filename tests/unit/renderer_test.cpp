#include "shell/renderer.hpp"

#include <gtest/gtest.h>

namespace voxtrel::shell {
namespace {

TEST(RendererTest, SoftwareRenderersByTheNamesTheirDriversGive) {
  const struct {
    const char* name;
    bool software;
  } cases[] = {
      {"", true},  // no OpenGL at all
      {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
      {"softpipe", true},
      {"Mesa X11 (LLVMpipe)", true},
      {"lavapipe", true},
      {"Google SwiftShader", true},
      {"Software Rasterizer", true},
      {"Microsoft Basic Render Driver", true},
      {"GDI Generic", true},
      {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
      {"AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-18-amd64)", false},
      {"NVIDIA GeForce RTX 3060/PCIe/SSE2", false},
      {"virgl (Mesa)", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_software_renderer(c.name), c.software) << c.name;
}

}  // namespace
}  // namespace voxtrel::shell
