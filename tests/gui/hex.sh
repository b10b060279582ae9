#!/usr/bin/env bash
# Sets up hex.js (run by run-check inside its X server and session bus): the sample
# installer that the build makes with makensis is the launch file.
exec "$(dirname "$0")/drive-app" "${TARNSIGHT_BUILD_DIR:?}/sample/tarnsight-sample-setup.exe"
