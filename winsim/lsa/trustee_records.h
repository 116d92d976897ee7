// The trustee builders' and readers' one body for the wide and the ANSI records: they read no
// text and only store or give back the caller's pointers, so the two forms differ in types alone.
#pragma once

#include <aclapi.h>

namespace winsim::lsa {

template <class Trustee, class Pointer>
Trustee plain_trustee(TRUSTEE_FORM form, Pointer what) {
    return Trustee{nullptr, NO_MULTIPLE_TRUSTEE, form, TRUSTEE_IS_UNKNOWN,
                   reinterpret_cast<decltype(Trustee::ptstrName)>(what)};
}

template <class ObjectsAndName, class Text>
ObjectsAndName objects_and_name(SE_OBJECT_TYPE type, Text type_name, Text inherited_type_name, Text name) {
    return ObjectsAndName{(type_name ? DWORD{ACE_OBJECT_TYPE_PRESENT} : 0) |
                              (inherited_type_name ? DWORD{ACE_INHERITED_OBJECT_TYPE_PRESENT} : 0),
                          type, type_name, inherited_type_name, name};
}

template <class ExplicitAccess, class Text>
void set_explicit_access_with_name(ExplicitAccess& entry, Text name, DWORD access, ACCESS_MODE mode,
                                   DWORD inheritance) {
    entry.grfAccessPermissions = access;
    entry.grfAccessMode = mode;
    entry.grfInheritance = inheritance;
    entry.Trustee = plain_trustee<decltype(entry.Trustee)>(TRUSTEE_IS_NAME, name);
}

template <class Trustee>
auto trustee_name(const Trustee* trustee) {
    return trustee ? trustee->ptstrName : nullptr;
}
template <class Trustee>
TRUSTEE_TYPE trustee_type(const Trustee* trustee) {
    return trustee ? trustee->TrusteeType : TRUSTEE_IS_UNKNOWN;
}
template <class Trustee>
TRUSTEE_FORM trustee_form(const Trustee* trustee) {
    return trustee ? trustee->TrusteeForm : TRUSTEE_BAD_FORM;
}

}  // namespace winsim::lsa
