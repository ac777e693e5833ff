#!/usr/bin/env bash
# Renders the import dialog's four pages and the DICOM browser on a generated test folder with
# the application theme under a virtual display.
# Usage: scripts/import-screenshots.sh [output folder]   (default: build/screenshots/import)
exec bash "$(dirname "$0")/widget-screenshots.sh" import_screenshots "${1:-build/screenshots/import}"
