#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test and run.
# Quick when everything is present: it only asks dpkg what is missing.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config ccache lld make git
  libsdl2-dev libx11-dev libvulkan-dev mesa-vulkan-drivers vulkan-validationlayers vulkan-tools
  glslc spirv-tools
  libimgui-dev nlohmann-json3-dev libglm-dev libstb-dev libtinygltf-dev libpng-dev libjpeg62-turbo-dev
  libassimp-dev assimp-utils libssl-dev
  xvfb xauth x11-apps xdotool imagemagick zenity fonts-dejavu-core
  libgtest-dev libgmock-dev libbenchmark-dev libtbb-dev
  clang libclang-rt-14-dev sox jq python3 openssl libnvtt-bin
)

missing=()
# Node.js may come from another packaging of the same name; only its commands matter.
command -v node >/dev/null 2>&1 || missing+=(nodejs)
command -v npm >/dev/null 2>&1 || missing+=(npm)
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
  [ "$status" = "installed" ] || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "[setup] installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
