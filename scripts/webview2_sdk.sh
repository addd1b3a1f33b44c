#!/usr/bin/env bash
# Restores the WebView2 SDK (the NuGet package Microsoft.Web.WebView2, one pinned version, nothing
# else) into build/webview2-sdk with the .NET SDK's own client, and checks that it holds the
# header and the x64 loader the Windows program needs. Nothing restored is committed.
# Prints the SDK folder on success. Exit status 3 when the .NET SDK is absent, so callers can skip
# the Windows program with the message printed here.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
version=1.0.2903.40
sdk="$here/build/webview2-sdk"
package="$sdk/packages/microsoft.web.webview2/$version"

if [ -f "$package/build/native/include/WebView2.h" ] && [ -f "$package/build/native/x64/WebView2Loader.dll" ]; then
  echo "$package"
  exit 0
fi

if ! command -v dotnet >/dev/null 2>&1; then
  echo "webview2_sdk: the .NET SDK (dotnet) is not installed; the WebView2 SDK cannot be restored and the Windows desktop program is not built" >&2
  exit 3
fi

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
echo "$package"
