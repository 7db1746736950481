#!/usr/bin/env bash
# Installs every Debian package that the build and the tests need. Runs as root, or through sudo.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config git ca-certificates
  libfmt-dev            # Delphi-style Format is built on fmt::sprintf
  libgtest-dev libgmock-dev googletest   # tests
  libbenchmark-dev      # bench/
  locales               # localedef builds the test locales
  libudev-dev           # serial port listing
  uuid-dev              # name-based (SHA-1) IDs of the host sensors
  libgps-dev gpsd       # the gpsd host GPS provider, and the gpsd its integration test runs on a pty
  nlohmann-json3-dev    # the telemetry monitor's JSON lines
  libcli11-dev          # the command lines of the programs in tools/
  libglm-dev            # the render engine's math
  libepoxy-dev libegl-dev libx11-dev   # the graphics device: OpenGL through libepoxy, contexts from EGL, X11 windows
  libgl1-mesa-dri libegl-mesa0         # Mesa's drivers, the software renderer (llvmpipe) of the gl tests among them
  xvfb xauth            # a real X11 window for the render check's smoke test
  libstb-dev            # PNG writing of screenshots (and picture loading)
  libfreetype-dev libfontconfig-dev   # fonts: faces found by fontconfig, glyphs rasterised by FreeType
  fonts-dejavu-core fonts-dseg        # the monospaced face of the HUD's texts and the seven-segment face of its LCDs
  libassimp-dev libmeshoptimizer-dev  # ".x" meshes read through Assimp, simplified by meshoptimizer
  libglib2.0-dev                                           # the settings file: GLib key files, atomic saves
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev   # the media layer over GStreamer: pipelines, appsink
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good    # test source, conversion, appsink; v4l2src, rtspsrc, RTP, avimux, jpegenc
  gstreamer1.0-x                                         # ximagesink: the video shown in a window of its own
  gstreamer1.0-plugins-bad gstreamer1.0-libav            # h264parse; avdec_h264 for network H.264
  gstreamer1.0-plugins-ugly                              # x264enc: the tests' own RTP H.264 sender
  libgstrtspserver-1.0-dev                               # GStreamer's RTSP server: the peer of the rtsp:// tests
  clang libclang-rt-14-dev   # libFuzzer for fuzz/
)

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  as_root apt-get update -q
  as_root apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
