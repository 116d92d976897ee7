// How files and folders get their descriptors: NTFS's automatic inheritance, on the engine
// of the private object security functions.
#pragma once

#include "winsim/kernel/result.h"
#include "winsim/security/private_security.h"
#include "winsim/token/token.h"

namespace winsim::files {

using security::SecurityDescriptor;

// The descriptor of a drive root that has none stored: a freshly formatted NTFS volume's.
const SecurityDescriptor& fresh_volume_root();

// A new file or folder in `parent` made by `token`: the creator's explicit entries, followed
// by what the parent's inheritable entries give only when the creator's ACL asks for automatic
// inheritance (SE_*_AUTO_INHERIT_REQ) and is not protected; with no ACL of the creator's, what
// the parent gives. The
// creator's owner must be the token's user or a group it may assign as owner, unless the
// token has SeRestorePrivilege enabled; a creator's SACL needs SeSecurityPrivilege.
Result<SecurityDescriptor> compose_new_file(const SecurityDescriptor& parent,
                                            const SecurityDescriptor* creator, bool is_folder,
                                            const token::Token& token);

// What an object placed on a drive by hand has: inheritance from its folder, as if the
// machine's administrators (owner BA, group SY) had made it there.
SecurityDescriptor administrators_made(const SecurityDescriptor& parent, bool is_folder);

// `object` with the parts `information` names taken from `modification`. The label and the
// audit entries share the SACL: setting one of them keeps the other as it was. A DACL or SACL is
// protected when the PROTECTED bit says so, unprotected for the UNPROTECTED bit, and keeps
// its state otherwise; an unprotected one keeps its explicit entries and inherits from
// `parent` (null for a drive root) anew. Without `auto_inherit` (SetFileSecurityW's way) an
// ACL is stored as given, unless its descriptor asks for inheritance (SE_*_AUTO_INHERIT_REQ).
SecurityDescriptor apply_change(const SecurityDescriptor& object, SECURITY_INFORMATION information,
                                const SecurityDescriptor& modification, const SecurityDescriptor* parent,
                                bool is_folder, bool auto_inherit = true);

// `object` after its parent's descriptor became `parent`: each ACL that is not protected
// keeps its explicit entries and inherits anew; only the DACL, or only the SACL, when told.
SecurityDescriptor reinherit(const SecurityDescriptor& object, const SecurityDescriptor& parent,
                             bool is_folder, bool dacl = true, bool sacl = true);

// The entries of `sd`'s SACL that are mandatory labels (`labels`), or all the others.
std::vector<security::Ace> sacl_entries(const SecurityDescriptor& sd, bool labels);

// Whether `token` may put these label entries on an object: each names a mandatory level no
// higher than the token's own, unless SeRelabelPrivilege is enabled. ERROR_INVALID_LABEL if not.
DWORD check_labels(const std::vector<security::Ace>& labels, const token::Token& token);

// The parts of `object` that `information` asks for; a label asked for without the SACL is
// the SACL's label entries alone.
SecurityDescriptor parts_of(const SecurityDescriptor& object, SECURITY_INFORMATION information);

// Whether the owner is one `token` may give an object.
bool may_own(const token::Token& token, const security::Sid& owner);

}  // namespace winsim::files
