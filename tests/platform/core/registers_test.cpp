// The registers role without a register file: start-up has not installed one.
#include "platform/core/kernel.h"
#include "platform/core/registers.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Registers, WithoutAFileReadsGiveZeroWritesAreDroppedAndItIsSaidOnce) {
    // Null takes the register file away, and the returned pointer is kept so that the end of the
    // test can put it back.
    std::shared_ptr<wl::IRegisterFile> previous = wl::InstallRegisterFile(nullptr);
    std::wstring debugger;
    wl::SetDebugOutputSink([&](const wchar_t* text) { debugger += text; });
    wl::WriteRegister32(0xA4000068, 0xFFFFFFFF);
    EXPECT_EQ(wl::ReadRegister32(0xA4000068), 0u);
    EXPECT_EQ(wl::ReadRegister32(0xA9000000), 0u);
    wl::SetDebugOutputSink({});
    wl::InstallRegisterFile(previous);
    // One write and two reads came before this, so comparing the whole text also proves the notice
    // wasn't repeated.
    EXPECT_EQ(debugger, L"wrenline: no register file installed; register accesses ignored\n");
}

}  // namespace
