#pragma once
// Keeps GIO from finding any program to open folders with, so a test can
// never start a file manager, whatever is installed here. The environment is
// put back afterwards.

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "test_support/temp_dir.h"

namespace sv::test {

class NoDesktopHandlers {
public:
    explicit NoDesktopHandlers(const TempDir& dir) {
        const std::string empty = (dir / "no-handlers").string();
        std::filesystem::create_directories(empty);
        for (const char* name : {"XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS", "DISPLAY",
                                 "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"}) {
            const char* value = std::getenv(name);
            saved_.push_back({name, value ? std::optional<std::string>(value) : std::nullopt});
            if (std::string_view(name).starts_with("XDG_")) {
                setenv(name, empty.c_str(), 1);
            } else {
                unsetenv(name);
            }
        }
    }
    ~NoDesktopHandlers() {
        for (const auto& [name, value] : saved_) {
            if (value) {
                setenv(name.c_str(), value->c_str(), 1);
            } else {
                unsetenv(name.c_str());
            }
        }
    }
    NoDesktopHandlers(const NoDesktopHandlers&) = delete;
    NoDesktopHandlers& operator=(const NoDesktopHandlers&) = delete;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace sv::test
