// Stand-in for the appliance platform's ACL permission query.

#include <fcntl.h>
#include <unistd.h>

#include "orvane/platform/platform.h"
#include "standin_internal.h"

namespace standin = orvane::standin;

extern "C" int QUENACLPermGet(const char* path, int* perm) {
  if (path == nullptr || perm == nullptr) return standin::Fail(standin::kErrInvalidArgument);
  // The kernel decides, for the effective ids, with ACLs and capabilities.
  if (faccessat(AT_FDCWD, path, F_OK, AT_EACCESS) != 0) {
    return standin::Fail(standin::kErrInvalidArgument);
  }
  int granted = 0;
  if (faccessat(AT_FDCWD, path, R_OK, AT_EACCESS) == 0) granted |= 4;
  if (faccessat(AT_FDCWD, path, W_OK, AT_EACCESS) == 0) granted |= 2;
  if (faccessat(AT_FDCWD, path, X_OK, AT_EACCESS) == 0) granted |= 1;
  *perm = granted;
  standin::Succeed();
  return 0;
}
