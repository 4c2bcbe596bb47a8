#!/bin/sh
# Runs check_grammar.mjs; exits 77 (skipped) without Node.js.
if ! command -v node >/dev/null 2>&1; then
  echo "node is not installed: the TextMate grammar check is skipped"
  exit 77
fi
exec node "$1/tests/editors/check_grammar.mjs" "$1"
