#!/usr/bin/env bash
# Renders the annotation tool panel (chooser, open list, label selector, brush settings, compact
# form), the label-mappings widget and the image registration widget with the application theme
# under a virtual display.
# Usage: scripts/tool-panel-screenshots.sh [output folder]   (default: build/screenshots/tools)
exec bash "$(dirname "$0")/widget-screenshots.sh" tool_panel_screenshots "${1:-build/screenshots/tools}"
