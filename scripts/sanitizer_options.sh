# Sourced: a file path as the value of a sanitizer option (LSAN_OPTIONS=suppressions=<value>).
# The runtimes end a value at white space or ':' unless it stands in quotes, and they know no
# escapes, so the path goes in a quote it does not hold; a path that holds both has no such form.
sanitizer_path() {
  case $1 in
    *\'*\"* | *\"*\'*)
      echo "the path '$1' holds both quote characters: no sanitizer option can name it" >&2
      return 1
      ;;
    *\'*) printf '"%s"' "$1" ;;
    *) printf "'%s'" "$1" ;;
  esac
}
