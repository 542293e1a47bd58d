# Sourced by the scripts that run a Windows window under Wine on Xvfb.

# Ends the script with 77 (skipped) when one of the tools is not installed,
# naming it: "{what} skipped: {tool} not found".
#   require_tools WHAT TOOL...
require_tools() {
  local what=$1 tool
  shift
  for tool in "$@"; do
    if ! command -v "$tool" >/dev/null 2>&1; then
      echo "$what skipped: $tool not found"
      exit 77
    fi
  done
}

# A Wine session started without a display (the console test programs before
# this) keeps a desktop that has no X driver, and every window of a later
# program in that session fails to open ("Failed to create helper window").
# This ends it, so the next session starts on the Xvfb screen.
end_wine_session() {
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
}
