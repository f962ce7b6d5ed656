#!/bin/sh
# Runs viva-cli for help2man (VIVA_CLI names the executable), with the usage spelt as help2man looks
# for it to make the man page's SYNOPSIS: "Usage:", a further form as "or:", and the continuation
# lines of each joined to it.
"$VIVA_CLI" "$@" | awk '
  /^usage: / { sub(/^usage: /, "Usage: "); line = $0; in_usage = 1; next }
  in_usage && /^       viva-cli / { print line; sub(/^ +/, "   or: "); line = $0; next }
  in_usage && /^          +[^ ]/ { sub(/^ +/, " "); line = line $0; next }
  in_usage { print line; in_usage = 0 }
  { print }
  END { if (in_usage) print line }'
