#!/bin/sh
# run_vim_check.sh SOURCE_DIR SCRIPT.vim [TORVA]: runs a check script of this folder in a Vim
# without the user's set-up; exits 77 (skipped) without Vim. Fails on any E-numbered message,
# even one the script itself did not see.
source_dir=$1
script=$2
torva=${3:-torva}
if ! command -v vim >/dev/null 2>&1; then
  echo "vim is not installed: the Vim check $script is skipped"
  exit 77
fi
output=$(vim -N -u NONE -i NONE -Es \
  --cmd "let g:source_dir = '$source_dir' | let g:torva_program = '$torva'" \
  -S "$source_dir/tests/editors/$script" </dev/null 2>&1)
status=$?
printf '%s\n' "$output"
if printf '%s\n' "$output" | grep -q 'E[0-9][0-9]*:'; then
  echo "Vim gave an error message"
  exit 1
fi
exit $status
