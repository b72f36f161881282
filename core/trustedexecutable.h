#pragma once

// Whether a program may be run from where it lies: only when no one but the user who runs
// it (or root) could have put it there or changed it since. Whoever can write the file, or
// any folder on the way to it, can put any code in its place; a crash handler run from
// there would also get ptrace rights over the program. The rule is the one ssh applies to
// its own files, with sticky folders taken as safe: there no one can replace what another
// owns.

#include <QString>

#include <sys/types.h>

// Empty when the file at path is a regular file that owner can execute, and the file and
// every folder above it belong to owner or to root and can be written by no one else (or,
// for a folder such as /tmp, keep the sticky bit); otherwise why not, naming the file or
// folder at fault. Symbolic links are resolved first: the answer is about the file they
// lead to, so run that one (canonical_path).
QString why_not_trusted(const QString& path, uid_t owner);

// The path with every symbolic link resolved; empty when it does not exist.
QString canonical_path(const QString& path);
