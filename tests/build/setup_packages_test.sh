#!/bin/bash
# Every package that the build and the tests take programs or files from is
# installed by scripts/setup.sh (itself or as a dependency of a package it lists),
# unless every Debian system has it (essential or required). Collected from the
# sources: the commands of the test scripts, the command lines that the tests'
# sources run, the build's custom commands, and the locale sources and character
# maps that the tests compile with localedef.
#   setup_packages_test.sh SOURCE_ROOT
set -u
root=$1
cd "$root" || exit 1

listed=$(sed -n '/^packages=(/,/^)/p' scripts/setup.sh | sed '1d;$d' | tr -s ' \t' '\n' |
  sed 's/:.*//' | grep -v '^$' | sort -u)
[ -n "$listed" ] || { echo "FAIL: no package list in scripts/setup.sh"; exit 1; }
# With their dependencies as installed here (alternatives and provided names too).
installed=$(dpkg-query -W -f='${Package}\t${Provides}\t${Depends}, ${Pre-Depends}\n' \
  2>/dev/null | awk -F'\t' -v want="$(echo $listed)" '
  function name(s) { sub(/^[ ]+/, "", s); sub(/[ :(].*$/, "", s); return s }
  { n = split($2, pv, ","); for (i = 1; i <= n; i++) provider[name(pv[i])] = provider[name(pv[i])] " " $1
    deps[$1] = $3; have[$1] = 1 }
  END {
    n = split(want, queue, " "); head = 1
    while (head <= n) {
      p = queue[head++]; if (p in seen) continue; seen[p] = 1; print p
      if (!(p in have)) { m = split(provider[p], alt, " "); for (i = 1; i <= m; i++) queue[++n] = alt[i]; continue }
      m = split(deps[p], d, /[,|]/)
      for (i = 1; i <= m; i++) { q = name(d[i]); if (q != "" && !(q in seen)) queue[++n] = q }
    }
  }' | sort -u)

# Every source file, build trees (those holding a CMakeCache.txt) left out.
prune=(-name .git)
while read -r dir; do prune+=(-o -path "$dir"); done < <(find . -name CMakeCache.txt -printf '%h\n')
all_files=$(find . -type d \( "${prune[@]}" \) -prune -o -type f -print | sed 's|^\./||' | sort)
sources() {  # extended regular expression for the paths
  echo "$all_files" | grep -E "$1"
}

# "file: command" for every command word that the file runs.
shell_commands() {
  for f in $(sources '(^|/)test/.*\.sh$|^tests/.*\.sh$|^scripts/[^/]*\.sh$'); do
    sed -E -e 's/#.*$//' -e "s/'[^']*'//g" -e 's/"[^"]*"//g' "$f" | tr '|;&()`{}' '\n' |
      sed -E -e 's/^[[:space:]]*(then|do|else|elif|if|while|until|!|exec|command|time)[[:space:]]+/ /' \
        -e 's/^[[:space:]]*([A-Za-z_][A-Za-z0-9_]*=[^[:space:]]*[[:space:]]+)*//' \
        -e 's/^[[:space:]]*timeout[[:space:]]+[0-9.]+[smh]?[[:space:]]+//' |
      awk -v f="$f" '{ if ($1 ~ /^[a-z][a-z0-9_.+-]*$/) print f ": " $1 }'
  done
}

# Command lines in the tests' C++ sources: the first word of a string that is
# run with system() or popen(), or kept in a variable named cmd or command.
program_commands() {
  for f in $(sources '(^|/)test/[^/]*\.(cpp|h)$'); do
    grep -E '(system|popen)\(|\b(cmd|command)\b' "$f" |
      grep -oE '"[a-z][a-z0-9_.+-]* ' | tr -d '" ' | sed "s|^|$f: |"
  done
}

cmake_commands() {
  for f in $(sources '(^|/)CMakeLists\.txt$|\.cmake$'); do
    grep -oE 'COMMAND[[:space:]]+[a-z/][A-Za-z0-9_./+-]*' "$f" | awk -v f="$f" '{ print f ": " $2 }'
  done
}

locale_files() {
  for f in $(sources '\.(cpp|sh|py)$'); do
    grep -oE 'localedef -i [A-Za-z_@]+ -f [A-Za-z0-9_-]+' "$f" | while read -r _ _ name _ charmap; do
      echo "$f: /usr/share/i18n/locales/$name"
      echo "$f: /usr/share/i18n/charmaps/$charmap.gz"
    done
  done
}

# The package of a file, through links and the merged /usr.
package_of() {
  local p
  for p in "$1" "$(readlink -f "$1")" "${1#/usr}"; do
    dpkg -S "$p" 2>/dev/null | grep -v '^diversion' | head -1 | sed 's/[:,].*//' && return
  done
}

fail=0
checked=0
while read -r user word; do
  case $word in
    /*) path=$word ;;
    *) path=$(type -P "$word") || continue ;;
  esac
  [ -e "$path" ] || { echo "FAIL: $path (${user%:}) is missing"; fail=1; continue; }
  pkg=$(package_of "$path")
  [ -n "$pkg" ] || continue  # not from a package: built here or made by a test
  checked=$((checked + 1))
  echo "$installed" | grep -qx "$pkg" && continue
  read -r essential priority < <(dpkg-query -W -f='${Essential} ${Priority}\n' "$pkg" 2>/dev/null)
  [ "${essential:-}" = yes ] || [ "${priority:-}" = required ] && continue
  echo "FAIL: $path (${user%:}) is in the package $pkg, which scripts/setup.sh does not install"
  fail=1
done < <({ shell_commands; program_commands; cmake_commands; locale_files; } | sort -u -k2,2)

[ "$checked" -gt 0 ] || { echo "FAIL: no command or file found to check"; exit 1; }
[ $fail -eq 0 ] && echo "ok: $checked programs and files"
exit $fail
