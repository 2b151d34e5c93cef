/*
 * Decides from a stat result whether a file or folder can be trusted, answering a reason text when
 * it cannot and none when it can.
 */
#include "sorvane/platform/file_trust.h"

#include <cstdio>

namespace sorvane {

namespace {

std::string mode_text(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

}  // namespace

std::optional<std::string> untrusted_reason(const struct stat& st, const std::string& what, uid_t user, Keeps keeps) {
  if (st.st_uid != user) return what + " is owned by another user";
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return what + " can be written by other users (mode " + mode_text(st.st_mode) + ")";
  // Others' read access matters only for things that keep secrets; for example, mode 0640 fails
  // here.
  if (keeps == Keeps::Secret && (st.st_mode & (S_IRGRP | S_IROTH)) != 0)
    return what + " can be read by other users (mode " + mode_text(st.st_mode) + ")";
  return std::nullopt;
}

}  // namespace sorvane
