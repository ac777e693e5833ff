#!/usr/bin/env bash
# Renders the UI kit's windows (about box, list editor, framed panel, import summary, progress
# dialog, model acknowledgments) with the application theme under a virtual display.
# Usage: scripts/ui-kit-screenshots.sh [output folder]   (default: build/screenshots/ui-kit)
exec bash "$(dirname "$0")/widget-screenshots.sh" ui_kit_screenshots "${1:-build/screenshots/ui-kit}"
