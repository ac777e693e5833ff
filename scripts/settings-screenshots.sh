#!/usr/bin/env bash
# Renders the start-up wizard, the settings dialog's project page and its application page with
# the application theme under a virtual display.
# Usage: scripts/settings-screenshots.sh [output folder]   (default: build/screenshots/settings)
exec bash "$(dirname "$0")/widget-screenshots.sh" settings_screenshots "${1:-build/screenshots/settings}"
