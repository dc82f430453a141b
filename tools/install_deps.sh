#!/usr/bin/env bash
# Installs the Debian packages the project builds, tests and runs with, when any is
# missing (apt-get, as root or through sudo). Sourced by test.sh and run.sh.
packages=(build-essential cmake pkg-config git curl
          libgtest-dev libgmock-dev libbenchmark-dev
          libcurl4-openssl-dev zlib1g-dev libdeflate-dev libtinyxml-dev libcpp-httplib-dev libjpeg-dev
          clang libclang-rt-14-dev
          libgtk-3-dev libwebkit2gtk-4.1-dev libcegui-mk2-dev libcegui-mk2-data
          xvfb xauth xdotool x11-utils openbox imagemagick fonts-wqy-zenhei nginx-light)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""; [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
fi

