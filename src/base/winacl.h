#pragma once
// Windows only: what a file's security descriptor gives to other accounts. Apart from
// checkPrivateDir so that tests can judge access lists Wine cannot store.

namespace base {

enum class ForeignAccess {
  None,   // the user, SYSTEM and the Administrators only
  Owner,  // another account owns it
  Read,   // others may read files
  Write,  // others may write, rename, delete or change the list (or there is no list)
};

// For a SECURITY_DESCRIPTOR with owner and access list (void*: no <windows.h> here).
ForeignAccess foreignAccess(void* securityDescriptor);

}  // namespace base
