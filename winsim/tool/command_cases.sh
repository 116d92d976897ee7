#!/usr/bin/env bash
# Runs the winsim command as a user would, case by case, and compares what it says with the
# case's transcript.
#
#   command_cases.sh WINSIM CASES_FOLDER MACHINES_FOLDER [--update] [CASE…]
#
# A case is a folder of CASES_FOLDER holding machine.toml (the profile; without one the
# machine starts from the default), commands (one command
# line a line, in shell words, without the leading "winsim"; lines starting with # are
# skipped), expected (the transcript) and optionally setup/, copied into the machine folder
# first. Each case runs on a fresh machine folder, with the leak report on. The transcript
# shows, for each command, "$ winsim ARGS", its standard output, its standard error with each
# line marked "! ", and "[status N]". Standard input is not a terminal, except for a line
# "<ANSWER ARGS", run on a terminal (script(1)) with ANSWER typed. --update rewrites the
# transcripts from the runs.
set -uo pipefail

tool=$1 cases=$2 machines=$3
shift 3
update=false
if [[ ${1:-} == --update ]]; then update=true; shift; fi

run_case() {
  local case=$1 folder="$cases/$1" machine="$machines/$1" transcript line status answer
  rm -rf "$machine" && mkdir -p "$machine"
  # Without a profile the machine is a first run's, from the default.
  [[ -f $folder/machine.toml ]] && cp "$folder/machine.toml" "$machine/machine.toml"
  [[ -d $folder/setup ]] && cp -r "$folder/setup/." "$machine/"
  transcript=$(
    while IFS= read -r line || [[ -n $line ]]; do
      [[ -z $line || $line == \#* ]] && continue
      if [[ $line == \<* ]]; then
        # On a terminal, with the answer typed: its output and error are the terminal's.
        answer=${line%% *} line=${line#* }
        eval "set -- $line"
        printf '$ winsim %s   (on a terminal, answering "%s")\n' "$line" "${answer#<}"
        answer=${answer#<}
        # Typed once the terminal has stopped echoing; an echo that still gets through is
        # taken out, so the transcript does not hang on timing.
        { sleep 1; printf '%s\n' "$answer"; } |
          script -qec "stty -echo; WINSIM_MACHINE=$(printf %q "$machine") WINSIM_REPORT_LEAKS=1 $(printf '%q ' "$tool" "$@")" /dev/null |
          tr -d '\r' | sed -e "/^$answer\$/d" -e "s|(y/N) $answer\$|(y/N) |" >"$machine.out"
        status=${PIPESTATUS[1]}
        : >"$machine.err"
      else
        eval "set -- $line"
        printf '$ winsim %s\n' "$line"
        WINSIM_MACHINE="$machine" WINSIM_REPORT_LEAKS=1 "$tool" "$@" </dev/null >"$machine.out" 2>"$machine.err"
        status=$?
      fi
      # The machine folder differs from run to run.
      sed "s|$machine|<machine>|g" "$machine.out"
      sed -e "s|$machine|<machine>|g" -e 's/^/! /' "$machine.err"
      printf '[status %d]\n' "$status"
    done <"$folder/commands"
  )
  if $update; then
    printf '%s\n' "$transcript" >"$folder/expected"
    echo "updated $case"
    return 0
  fi
  if ! diff -u "$folder/expected" <(printf '%s\n' "$transcript") >"$machine.diff"; then
    echo "FAILED $case: the transcript differs from $folder/expected:"
    cat "$machine.diff"
    return 1
  fi
  echo "passed $case"
}

failed=0
if (($# == 0)); then
  for folder in "$cases"/*/; do set -- "$@" "$(basename "$folder")"; done
fi
for case in "$@"; do run_case "$case" || failed=1; done
exit $failed
