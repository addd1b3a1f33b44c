// Start at login on Windows: the per-user Run value and its StartupApproved record.
#include "app/platform/registry_autostart_win32.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <array>
#include <optional>

#include "app/platform/win32_text.hpp"
#include "platform/platform_test_support.hpp"

namespace vyre {
namespace {

constexpr const wchar_t* RUN_KEY = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const wchar_t* APPROVED_KEY =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

std::optional<std::wstring> run_value(HKEY root) {
  wchar_t buffer[1024] = {};
  DWORD size = sizeof buffer;
  if (RegGetValueW(root, RUN_KEY, L"Vyrestone", RRF_RT_REG_SZ, nullptr, buffer, &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return std::wstring(buffer);
}

bool approved_value_exists() {
  return RegGetValueW(HKEY_CURRENT_USER, APPROVED_KEY, L"Vyrestone", RRF_RT_ANY, nullptr, nullptr, nullptr) ==
         ERROR_SUCCESS;
}

class RegistryAutostartTest : public ::testing::Test {
 protected:
  void SetUp() override { clear(); }
  void TearDown() override { clear(); }
  static void clear() {
    RegDeleteKeyValueW(HKEY_CURRENT_USER, RUN_KEY, L"Vyrestone");
    RegDeleteKeyValueW(HKEY_CURRENT_USER, APPROVED_KEY, L"Vyrestone");
  }
};

TEST_F(RegistryAutostartTest, EnableWritesThePerUserEntryAndDisableRemovesIt) {
  const std::string program = test::utf8(u8"C:\\Program Files\\保险箱 Vyrestone\\Vyrestone.exe");
  RegistryAutostart autostart(program);
  EXPECT_EQ(autostart.is_enabled(), false);

  ASSERT_TRUE(autostart.enable().has_value());
  // The quoted program with no arguments, under the current user only.
  EXPECT_EQ(run_value(HKEY_CURRENT_USER), L"\"" + win32::widen(program) + L"\"");
  EXPECT_EQ(run_value(HKEY_LOCAL_MACHINE), std::nullopt);
  EXPECT_TRUE(approved_value_exists());
  EXPECT_EQ(autostart.is_enabled(), true);
  ASSERT_TRUE(autostart.enable().has_value());  // rewriting is fine
  EXPECT_EQ(autostart.is_enabled(), true);

  ASSERT_TRUE(autostart.disable().has_value());
  EXPECT_EQ(run_value(HKEY_CURRENT_USER), std::nullopt);
  EXPECT_FALSE(approved_value_exists());
  EXPECT_EQ(autostart.is_enabled(), false);
  EXPECT_TRUE(autostart.disable().has_value());  // removing an absent entry is no error
}

TEST_F(RegistryAutostartTest, AnEntrySwitchedOffInTaskManagerCountsAsDisabled) {
  RegistryAutostart autostart("C:\\Vyrestone\\Vyrestone.exe");
  ASSERT_TRUE(autostart.enable().has_value());
  // Task Manager marks a switched-off entry with an odd first byte.
  const std::array<BYTE, 12> disabled{0x03, 0, 0, 0, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x01};
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, APPROVED_KEY, L"Vyrestone", REG_BINARY, disabled.data(),
                            static_cast<DWORD>(disabled.size())),
            ERROR_SUCCESS);
  EXPECT_EQ(autostart.is_enabled(), false);
  // Switching it on again from the application writes an enabled record.
  ASSERT_TRUE(autostart.enable().has_value());
  EXPECT_EQ(autostart.is_enabled(), true);
  // A Run value with no StartupApproved record was never switched off.
  RegDeleteKeyValueW(HKEY_CURRENT_USER, APPROVED_KEY, L"Vyrestone");
  EXPECT_EQ(autostart.is_enabled(), true);
}

}  // namespace
}  // namespace vyre
