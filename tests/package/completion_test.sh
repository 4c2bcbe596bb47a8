#!/bin/bash
# Sources each program's bash completion and completes the command lines of the table below
# in a scratch directory of scripts, images and machine profiles.
#   completion_test.sh COMPLETION_DIR
set -u
completion_dir=$(cd "$1" && pwd) || exit 1

scratch=$(mktemp -d "${TMPDIR:-/tmp}/completion-test.XXXXXX") || exit 1
trap 'rm -rf "$scratch"' EXIT
work=$scratch/work
mkdir -p "$work/disks" "$work/prof"
touch "$work"/{NOTEBOOK.SUP,setup.sup,readme.txt,notes.txt,floppy.hdm,old.D88,hard.hdi}
cat >"$work/prof/machine.toml" <<'TOML'
[drive.A]
kind = "floppy"
[drive.b]                  # no kind: a floppy drive
path = "b"
[drive.C]
kind = "fixed"
[ drive.D ]
kind = "floppy-640k"
TOML

# complete DIRECTORY ENV LINE: the replies for LINE, the cursor at its end, one [REPLY] each,
# sorted; nothing when there is no reply.
complete_line() {
  local dir=$1 env=$2 line=$3
  (
    cd "$work/$dir" || exit 1
    [[ $env == - ]] || export "${env?}"
    local program=${line%% *}
    # shellcheck source=/dev/null
    source "$completion_dir/$program" || exit 1
    local spec function
    spec=$(complete -p "$program") || exit 1
    function=${spec#*-F }
    function=${function%% *}
    COMP_LINE=$line
    COMP_POINT=${#line}
    read -ra COMP_WORDS <<<"$line"
    [[ $line == *' ' ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    "$function" "$program" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    ((${#COMPREPLY[@]})) && printf '[%s]\n' "${COMPREPLY[@]}" | LC_ALL=C sort | tr -d '\n'
  )
}

# name | directory under the scratch one | environment (or -) | line | expected replies
failures=0
while IFS='|' read -r name dir env line expected; do
  [[ -z $name || $name == '#'* ]] && continue
  actual=$(complete_line "$dir" "$env" "$line")
  if [[ $actual != "$expected" ]]; then
    echo "FAIL $name: '$line' completes to '$actual', expected '$expected'"
    failures=$((failures + 1))
  fi
done <<'TABLE'
torva_long_options|.|-|torva --c|[--check]
torva_long_option_only_first|.|-|torva /A --|
torva_slash_options|.|-|torva /|[/A][/D][/J][/M][/N][/S]
torva_slash_option_any_case|.|-|torva /s|[/S]
torva_scripts_and_directories|.|-|torva |[NOTEBOOK.SUP][disks][prof][setup.sup]
torva_check_takes_a_script|.|-|torva --check N|[NOTEBOOK.SUP]
torva_check_path_is_no_option|.|-|torva --check ./s|[./setup.sup]
torva_check_takes_one_script|.|-|torva --check NOTEBOOK.SUP |
torva_dos_path_left_alone|.|-|torva A:\N|
torva_nothing_after_version|.|-|torva --version |
torva_preview_takes_options|.|-|torva --preview /j|[/J]
diskdup_default_machine|.|-|diskdup |[A:][B:]
diskdup_profile_floppies|prof|-|diskdup |[A:][B:][D:]
diskdup_profile_named|.|TORVA_MACHINE=prof/machine.toml|diskdup |[A:][B:][D:]
diskdup_profile_missing|.|TORVA_MACHINE=none.toml|diskdup |
diskdup_destination|prof|-|diskdup A: |[A:][B:][D:]
diskdup_drive_any_case|prof|-|diskdup d|[D:]
diskdup_drive_typed|prof|-|diskdup B:|[]
diskdup_options_after_drives|prof|-|diskdup A: B: |[/C][/D][/I][/N][/P][/V]
diskdup_option_any_case|prof|-|diskdup A: B: /p|[/P]
diskdup_long_options|.|-|diskdup --re|[--report=]
diskdup_report_file|.|-|diskdup --report=no|[notes.txt]
img_verbs|.|-|torva-img c|[cat][check][convert][cp][create]
img_global_options|.|-|torva-img --v|[--version]
img_unknown_verb|.|-|torva-img frob |
img_create_image|.|-|torva-img create |[disks][floppy.hdm][hard.hdi][old.D88][prof]
img_create_options|.|-|torva-img create -|[--force][-f]
img_create_floppy_type|.|-|torva-img create -f new.d88 |[1.44m][2dd][2hd][720k]
img_create_disk_size|.|-|torva-img create new.HDI 4|[40M]
img_create_no_third|.|-|torva-img create a.hdm 2hd |
img_convert_two_images|.|-|torva-img convert floppy.hdm old.D88 |
img_info_image|.|-|torva-img info h|[hard.hdi]
img_ls_options|.|-|torva-img ls --|[--all]
img_ls_image|.|-|torva-img ls f|[floppy.hdm]
img_inside_image|.|-|torva-img ls floppy.hdm:\|
img_inside_partition|.|-|torva-img cat hard.hdi:1:/N|
img_inside_quoted|.|-|torva-img rm 'old.D88:\G|
img_colon_in_host_name|.|-|torva-img mkdir h|[hard.hdi]
img_cp_host_files|.|-|torva-img cp -r no|[notes.txt]
img_rm_options|.|-|torva-img rm -|[--recursive][-r]
TABLE
((failures == 0)) || exit 1
echo "PASS"
