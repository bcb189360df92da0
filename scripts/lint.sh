#!/usr/bin/env bash
# Usage: scripts/lint.sh  (fails when a C++ source differs from clang-format's layout or shellcheck finds anything in a script)
# shellcheck source=scripts/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
expect_args 0 "$@"

bash scripts/install-deps.sh lint

# Every C++ file and shell script of the tree, build folders left out.
files() { find . \( -path './build*' -o -path ./.git \) -prune -o -type f "$@" -print | sort; }
mapfile -t sources < <(files \( -name '*.cc' -o -name '*.h' \))
mapfile -t scripts < <(files \( -name '*.sh' -o -path ./.ci/run \))

status=0
# .clang-format is the layout; the output names each line that differs.
if clang-format-14 --dry-run -Werror "${sources[@]}"; then
  echo "clang-format: ${#sources[@]} files formatted"
else
  echo "clang-format: reformat the files above (clang-format-14 -i FILE)"
  status=1
fi
# -x follows each "source" to the file its directive names.
if shellcheck -x "${scripts[@]}"; then
  echo "shellcheck: ${#scripts[@]} scripts clean"
else
  echo "shellcheck: findings above"
  status=1
fi
exit "$status"
