// Everything the application fixes when it is built: identity, package information, the one window, the
// content security policy, front-end build settings, bundle settings and the self-updater's settings. The
// program reads no configuration at run time.
#pragma once

#include "shell/context.hpp"

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace nolvex::app {

using AppContext = shell::Context;

inline constexpr std::string_view kProductName = "Nolvex";
inline constexpr std::string_view kIdentifier = "com.nolvex.desktop";
// The earlier product, whose database is copied in once from the sibling data folder.
inline constexpr std::string_view kLegacyIdentifier = "com.varnesk.desktop";
inline constexpr std::string_view kDescription =
    "Nolvex \u2014 a local desktop AI study platform for building, taking, and learning from practice exams.";
inline constexpr std::string_view kPackageName = "app";

inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr int kWindowWidth = 1160;
inline constexpr int kWindowHeight = 780;
inline constexpr int kWindowMinWidth = 1024;
inline constexpr int kWindowMinHeight = 700;

inline constexpr std::string_view kDevServerUrl = "http://localhost:1420/";
inline constexpr std::string_view kFrontendDist = "../dist";
inline constexpr std::string_view kWorkerSidecar = "../worker/sidecars/nolvex-worker";

// Fills the context with the constants above and the build's deployment values, in a fixed order; the only
// failures are malformed constants (the development-server address, the version text).
std::expected<AppContext, std::string> build_app_context(std::shared_ptr<const shell::AssetSource> assets);

}  // namespace nolvex::app
