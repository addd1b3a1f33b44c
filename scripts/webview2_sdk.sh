#!/usr/bin/env bash
# Restores the WebView2 SDK (the NuGet package Microsoft.Web.WebView2, one pinned version, nothing
# else) into build/webview2-sdk with the .NET SDK's own client, and checks that it holds the
# header and the x64 loader the Windows program needs. Nothing restored is committed.
# Prints the SDK folder on success. Exit status 3 when the SDK cannot be had here (no .NET SDK, or
# no NuGet source that serves the package), so callers can skip the Windows program with the
# message printed here, which is also left in build/webview2-sdk/unavailable.txt for the test
# run's summary. Any other failure is exit status 1.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
version=1.0.2903.40
sdk="$here/build/webview2-sdk"
package="$sdk/packages/microsoft.web.webview2/$version"
unavailable="$sdk/unavailable.txt"

if [ -f "$package/build/native/include/WebView2.h" ] && [ -f "$package/build/native/x64/WebView2Loader.dll" ]; then
  rm -f "$unavailable"
  echo "$package"
  exit 0
fi

where_dotnet="the .NET SDK (8 or later) comes from Microsoft's package repository for Debian 12, see https://learn.microsoft.com/dotnet/core/install/linux-debian"
skip_windows() { # why; exits with status 3
  local message="the WebView2 SDK was not restored ($1), so the Windows desktop program and its tests are skipped; $where_dotnet"
  mkdir -p "$sdk"
  printf '%s\n' "$message" >"$unavailable"
  echo "webview2_sdk: $message" >&2
  exit 3
}

command -v dotnet >/dev/null 2>&1 || skip_windows "the .NET SDK (dotnet) is not installed"
# A .NET runtime alone brings the dotnet command too, without the SDK that restores packages.
sdks=$(dotnet --list-sdks 2>/dev/null || true)
grep -q '^[0-9]' <<<"$sdks" || skip_windows "dotnet is installed, but not the .NET SDK (dotnet --list-sdks names none)"

# A project that builds nothing: its one PackageDownload item fetches exactly this package and
# version, without its dependencies, into a package folder of its own.
mkdir -p "$sdk"
cat >"$sdk/webview2-sdk.csproj" <<PROJECT
<Project Sdk="Microsoft.NET.Sdk">
  <PropertyGroup>
    <TargetFramework>net$(dotnet --version | cut -d. -f1-2)</TargetFramework>
    <DisableImplicitNuGetFallbackFolder>true</DisableImplicitNuGetFallbackFolder>
  </PropertyGroup>
  <ItemGroup>
    <PackageDownload Include="Microsoft.Web.WebView2" Version="[$version]" />
  </ItemGroup>
</Project>
PROJECT

export DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1
if ! dotnet restore "$sdk/webview2-sdk.csproj" --packages "$sdk/packages" >"$sdk/restore.log" 2>&1; then
  # NU1301: no NuGet source answered; NU1101/NU1102: the sources that answered lack the package or
  # this version of it. Neither is a fault of this tree.
  reason=$(grep -m 1 -oE '(NU1301|NU1101|NU1102): .*' "$sdk/restore.log" | sed -E 's/ \[[^]]*\]$//' || true)
  [ -z "$reason" ] || skip_windows "NuGet is out of reach: $reason"
  echo "webview2_sdk: dotnet restore of Microsoft.Web.WebView2 $version failed:" >&2
  cat "$sdk/restore.log" >&2
  exit 1
fi

for f in build/native/include/WebView2.h build/native/include/WebView2EnvironmentOptions.h \
         build/native/x64/WebView2Loader.dll; do
  if [ ! -f "$package/$f" ]; then
    echo "webview2_sdk: the restored package lacks $f" >&2
    exit 1
  fi
done
rm -f "$unavailable"
echo "$package"
