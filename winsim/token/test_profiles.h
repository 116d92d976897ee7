// Machine profiles shared by the token tests.
#pragma once

#include <string>

namespace winsim::token::test {

inline std::string profile(const std::string& user, const std::string& member_of, bool elevated,
                           const std::string& logon_extra = "") {
    return "computer = \"WORKSTATION\"\n"
           "domain_sid = \"S-1-5-21-111-222-333\"\n"
           "[[account]]\nname = \"alice\"\nrid = 1001\ntype = \"user\"\nmember_of = [" +
           member_of +
           "]\n"
           "[[account]]\nname = \"bob\"\nrid = 1002\ntype = \"user\"\nmember_of = [\"Users\"]\n"
           "[logon]\nuser = \"" +
           user + "\"\nelevated = " + (elevated ? "true" : "false") +
           "\n"
           "authentication_id = [0, 776]\n" +
           logon_extra;
}

inline std::string standard_user() { return profile("alice", "\"Users\"", false); }
inline std::string filtered_admin() { return profile("alice", "\"Administrators\", \"Users\"", false); }
inline std::string elevated_admin() { return profile("alice", "\"Administrators\", \"Users\"", true); }
inline std::string local_system() { return profile("SYSTEM", "", true); }

}  // namespace winsim::token::test
