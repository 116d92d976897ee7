// SDDL text to and from the descriptor model.
#pragma once

#include "winsim/security/descriptor_builder.h"
#include "winsim/security/descriptor_view.h"

#include <string>
#include <string_view>
#include <variant>

namespace winsim::security::sddl {

// The descriptor a text describes, or the error code Windows sets for it.
std::variant<SecurityDescriptor, DWORD> parse(std::wstring_view text);
// The same with the domain-relative aliases (LA, DA, …) in `domain`, for a text read before
// its machine's domain is installed.
std::variant<SecurityDescriptor, DWORD> parse(std::wstring_view text, const Sid& domain);
// The same straight into the self-relative layout: ERROR_SUCCESS, or the error code with
// `out` left partly filled. `text` must be followed by a NUL (a C string's, a std::wstring's),
// where its scans stop; a NUL within it is an ordinary character.
DWORD parse_into(std::wstring_view text, DescriptorBuilder& out);

// Every part a descriptor can hold, for a text that shows it whole.
inline constexpr SECURITY_INFORMATION kEveryPart = OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION |
                                                   DACL_SECURITY_INFORMATION | SACL_SECURITY_INFORMATION |
                                                   LABEL_SECURITY_INFORMATION;

// The text of the parts that `information` asks for, in Windows' canonical form, or the
// error code when a part has no text form.
std::variant<std::wstring, DWORD> format(const DescriptorView& descriptor, SECURITY_INFORMATION information);
// The same for a descriptor the model holds.
std::variant<std::wstring, DWORD> format(const SecurityDescriptor& descriptor,
                                         SECURITY_INFORMATION information);
// The same into a buffer of format_bound() characters; the length written, or the error code.
std::size_t format_bound(const DescriptorView& descriptor);
std::variant<std::size_t, DWORD> format_to(const DescriptorView& descriptor, SECURITY_INFORMATION information,
                                           wchar_t* out);

// Pieces, for the breakdown of single entries.
std::wstring format_mask(ACCESS_MASK mask, BYTE ace_type);
std::wstring format_sid(const Sid& sid);
std::wstring format_guid(const GUID& guid);

}  // namespace winsim::security::sddl
