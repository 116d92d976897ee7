// A readable breakdown of SDDL text: the owner, the primary group, and one line per ACE of
// the DACL and then of the SACL, written to the console stream.
#pragma once

#include <windows.h>

#include <string>

// Converts `descriptor` (borrowed) to SDDL text holding the parts that `information` names,
// prints the breakdown of that text and returns it. Raises logic_error when the descriptor
// cannot be converted; out_of_range comes from the breakdown as PrintSddlBreakdown says.
std::wstring PrintSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor, SECURITY_INFORMATION information);

// Prints "Owner=…", "Group=…" and one line per DACL and SACL entry, each ended by "\r\n".
// Raises out_of_range when an ACL's text holds something other than ACEs where an ACE must
// follow (ACL flags alone, a null ACL, text after the last ACE), or an ACE has an empty type;
// the lines printed before stay printed. Always returns 0.
int PrintSddlBreakdown(const std::wstring& text);

// Prints the line of one parenthesised ACE: the account, ": ", "inherited " when its flags
// hold "ID", the kind of entry and its rights. Prints nothing for an empty text or one that
// is not six fields in parentheses.
void PrintAce(const std::wstring& aceText);
