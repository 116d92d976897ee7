#include "winsim/security/descriptor.h"

#include <sddl.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

using namespace winsim::security;

static_assert(sizeof(SECURITY_DESCRIPTOR) == 40, "the absolute layout of 64-bit Windows");
static_assert(sizeof(SECURITY_DESCRIPTOR_RELATIVE) == 20);

Acl acl_of(BYTE type, ACCESS_MASK mask, const Sid& sid) {
    Ace ace;
    ace.type = type;
    ace.mask = mask;
    ace.sid = sid;
    Acl acl;
    acl.aces.push_back(ace);
    return acl;
}

// Owner, group, DACL and SACL all present, so every offset is exercised.
SecurityDescriptor full_descriptor() {
    SecurityDescriptor sd;
    sd.control = SE_DACL_PRESENT | SE_SACL_PRESENT | SE_DACL_PROTECTED | SE_OWNER_DEFAULTED;
    sd.owner = well_known::builtin_administrators();
    sd.group = well_known::local_system();
    sd.dacl = acl_of(ACCESS_ALLOWED_ACE_TYPE, GENERIC_ALL, well_known::everyone());
    sd.sacl = acl_of(SYSTEM_AUDIT_ACE_TYPE, GENERIC_WRITE, well_known::everyone());
    sd.sacl->aces[0].flags = SUCCESSFUL_ACCESS_ACE_FLAG;
    return sd;
}

DWORD offset_at(const std::vector<BYTE>& bytes, std::size_t at) {
    DWORD v;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
}

TEST(DescriptorModel, SelfRelativeLayoutIsSaclDaclOwnerGroup) {
    const auto sd = full_descriptor();
    const auto bytes = sd.self_relative();
    ASSERT_EQ(bytes.size(), sd.self_relative_size());
    EXPECT_EQ(bytes[0], SECURITY_DESCRIPTOR_REVISION);
    const WORD control = static_cast<WORD>(bytes[2] | (bytes[3] << 8));
    EXPECT_EQ(control, sd.control | SE_SELF_RELATIVE);
    const std::size_t acl_size = 8 + 20;
    EXPECT_EQ(offset_at(bytes, 12), 20u);                                   // SACL
    EXPECT_EQ(offset_at(bytes, 16), 20u + acl_size);                        // DACL
    EXPECT_EQ(offset_at(bytes, 4), 20u + 2 * acl_size);                     // owner
    EXPECT_EQ(offset_at(bytes, 8), 20u + 2 * acl_size + sd.owner->size());  // group
    EXPECT_EQ(bytes.size(), 20u + 2 * acl_size + sd.owner->size() + sd.group->size());

    auto back = read_descriptor(bytes.data(), bytes.size());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, sd);
}

TEST(DescriptorModel, NullAndAbsentAclsHaveNoOffset) {
    SecurityDescriptor sd;
    sd.control = SE_DACL_PRESENT;                                        // a null DACL
    sd.sacl = acl_of(SYSTEM_AUDIT_ACE_TYPE, 1, well_known::everyone());  // not present: not written
    const auto bytes = sd.self_relative();
    EXPECT_EQ(bytes.size(), 20u);
    auto back = read_descriptor(bytes.data(), bytes.size());
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->dacl_present());
    EXPECT_FALSE(back->dacl);
    EXPECT_FALSE(back->sacl);
}

TEST(DescriptorModel, RefusesMalformedSelfRelativeDescriptors) {
    const auto good = full_descriptor().self_relative();
    struct Case {
        const char* what;
        void (*damage)(std::vector<BYTE>&);
    };
    const Case cases[] = {
        {"revision 2", [](std::vector<BYTE>& b) { b[0] = 2; }},
        {"owner offset past the end", [](std::vector<BYTE>& b) { b[4] = static_cast<BYTE>(b.size()); }},
        {"owner offset inside the header", [](std::vector<BYTE>& b) { b[4] = 8; }},
        {"group cut off by the end", [](std::vector<BYTE>& b) { b.resize(b.size() - 4); }},
        {"DACL larger than the rest", [](std::vector<BYTE>& b) { b[offset_at(b, 16) + 2] = 0xF0; }},
        {"owner of another revision", [](std::vector<BYTE>& b) { b[offset_at(b, 4)] = 3; }},
        {"header cut short", [](std::vector<BYTE>& b) { b.resize(16); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto bytes = good;
        c.damage(bytes);
        EXPECT_FALSE(read_descriptor(bytes.data(), bytes.size()));
    }
}

// A self-relative descriptor as the caller holds it.
struct Relative {
    Relative() : bytes(full_descriptor().self_relative()) {}
    PSECURITY_DESCRIPTOR sd() { return bytes.data(); }
    std::vector<BYTE> bytes;
};

// IsValidSecurityDescriptor gets no size: each part must begin within the header and the
// parts before it, so an offset past them is refused before anything is read there. The
// bytes lie in a block of exactly their size, where a read past the end is caught.
TEST(DescriptorApi, IsValidRefusesOffsetsPastTheParts) {
    const auto sd = full_descriptor();
    const std::vector<BYTE> owner = sd.owner->bytes(), group = sd.group->bytes();
    const std::vector<BYTE> dacl = sd.dacl->bytes(), sacl = sd.sacl->bytes();
    enum Field { Owner = 4, Group = 8, Sacl = 12, Dacl = 16 };
    struct Part {
        Field field;
        const std::vector<BYTE>* bytes;
    };
    // The header, then the parts in the order given, each at the offset it lands on.
    auto layout = [&](std::initializer_list<Part> parts) {
        std::vector<BYTE> out = sd.self_relative();
        out.resize(20);
        std::memset(out.data() + 4, 0, 16);
        for (const Part& part : parts) {
            const DWORD offset = static_cast<DWORD>(out.size());
            std::memcpy(out.data() + part.field, &offset, 4);
            out.insert(out.end(), part.bytes->begin(), part.bytes->end());
        }
        return out;
    };
    auto set = [](std::vector<BYTE> bytes, Field field, DWORD offset) {
        std::memcpy(bytes.data() + field, &offset, 4);
        return bytes;
    };
    const auto usual = layout({{Sacl, &sacl}, {Dacl, &dacl}, {Owner, &owner}, {Group, &group}});
    const DWORD end = static_cast<DWORD>(usual.size());
    auto without_dacl = layout({{Sacl, &sacl}, {Owner, &owner}, {Group, &group}});
    without_dacl[2] &= static_cast<BYTE>(~SE_DACL_PRESENT);
    struct Case {
        const char* what;
        std::vector<BYTE> bytes;
        bool valid;
    };
    const Case cases[] = {
        {"Windows' order", usual, true},
        {"owner and group first", layout({{Owner, &owner}, {Group, &group}, {Sacl, &sacl}, {Dacl, &dacl}}),
         true},
        {"owner and group in one place", set(usual, Group, offset_at(usual, Owner)), true},
        {"owner far past the parts", set(usual, Owner, 0x10000000), false},
        {"group right past the parts", set(usual, Group, end), false},
        {"DACL far past the parts", set(usual, Dacl, 0x7FFFFFF0), false},
        {"SACL far past the parts", set(usual, Sacl, 0xFFFFFFF0), false},
        {"group after a gap",
         set(layout({{Owner, &owner}}), Group, 20 + 2 * static_cast<DWORD>(owner.size())), false},
        {"far DACL offset without its present bit", set(without_dacl, Dacl, 0x7FFFFFF0), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto block = std::make_unique<BYTE[]>(c.bytes.size());
        std::memcpy(block.get(), c.bytes.data(), c.bytes.size());
        EXPECT_EQ(IsValidSecurityDescriptor(block.get()), c.valid ? TRUE : FALSE);
        if (!c.valid) {
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_SECURITY_DESCR));
            EXPECT_EQ(GetSecurityDescriptorLength(block.get()), 0u);
        }
    }
}

// A caller's descriptor may lie at any address: every reader copies its fields as bytes (the
// sanitizers refuse a misaligned field access).
TEST(DescriptorApi, ReadsADescriptorAtAnyAlignment) {
    const auto bytes = full_descriptor().self_relative();
    LPWSTR aligned_text = nullptr;
    ASSERT_TRUE(ConvertSecurityDescriptorToStringSecurityDescriptorW(
        const_cast<BYTE*>(bytes.data()), SDDL_REVISION_1, 0xFFFEFFFF, &aligned_text, nullptr));
    const std::wstring expected = aligned_text;
    LocalFree(aligned_text);
    for (std::size_t shift = 1; shift < 4; ++shift) {
        SCOPED_TRACE(shift);
        std::vector<BYTE> buffer(bytes.size() + shift);
        std::memcpy(buffer.data() + shift, bytes.data(), bytes.size());
        BYTE* sd = buffer.data() + shift;
        EXPECT_TRUE(IsValidSecurityDescriptor(sd));
        EXPECT_EQ(GetSecurityDescriptorLength(sd), bytes.size());
        BOOL present = FALSE, defaulted = FALSE;
        PACL dacl = nullptr;
        ASSERT_TRUE(GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted));
        EXPECT_TRUE(IsValidAcl(dacl));
        ACL_SIZE_INFORMATION size{};
        ASSERT_TRUE(GetAclInformation(dacl, &size, sizeof size, AclSizeInformation));
        EXPECT_EQ(size.AceCount, 1u);
        LPWSTR text = nullptr;
        ASSERT_TRUE(ConvertSecurityDescriptorToStringSecurityDescriptorW(sd, SDDL_REVISION_1, 0xFFFEFFFF,
                                                                         &text, nullptr));
        EXPECT_EQ(std::wstring(text), expected);
        LocalFree(text);
        DWORD length = 0;
        std::vector<BYTE> absolute(sizeof(SECURITY_DESCRIPTOR)), parts[4];
        DWORD sizes[5] = {static_cast<DWORD>(absolute.size()), 0, 0, 0, 0};
        EXPECT_FALSE(MakeAbsoluteSD(sd, absolute.data(), &sizes[0], nullptr, &sizes[1], nullptr, &sizes[2],
                                    nullptr, &sizes[3], nullptr, &sizes[4]));
        for (int i = 0; i < 4; ++i) parts[i].resize(sizes[i + 1]);
        ASSERT_TRUE(MakeAbsoluteSD(sd, absolute.data(), &sizes[0], reinterpret_cast<PACL>(parts[0].data()),
                                   &sizes[1], reinterpret_cast<PACL>(parts[1].data()), &sizes[2],
                                   parts[2].data(), &sizes[3], parts[3].data(), &sizes[4]));
        MakeSelfRelativeSD(absolute.data(), nullptr, &length);
        std::vector<BYTE> again(length + shift);
        ASSERT_TRUE(MakeSelfRelativeSD(absolute.data(), again.data() + shift, &length));
        EXPECT_EQ(std::vector<BYTE>(again.begin() + shift, again.end()), bytes);
    }
}

TEST(DescriptorApi, GettersPointIntoASelfRelativeDescriptor) {
    Relative r;
    PSID owner = nullptr, group = nullptr;
    BOOL defaulted = FALSE, present = FALSE;
    ASSERT_TRUE(GetSecurityDescriptorOwner(r.sd(), &owner, &defaulted));
    EXPECT_EQ(owner, r.bytes.data() + offset_at(r.bytes, 4));
    EXPECT_TRUE(defaulted);
    ASSERT_TRUE(GetSecurityDescriptorGroup(r.sd(), &group, &defaulted));
    EXPECT_EQ(group, r.bytes.data() + offset_at(r.bytes, 8));
    EXPECT_FALSE(defaulted);
    PACL dacl = nullptr, sacl = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(r.sd(), &present, &dacl, &defaulted));
    EXPECT_TRUE(present);
    EXPECT_EQ(reinterpret_cast<BYTE*>(dacl), r.bytes.data() + offset_at(r.bytes, 16));
    ASSERT_TRUE(GetSecurityDescriptorSacl(r.sd(), &present, &sacl, &defaulted));
    EXPECT_EQ(reinterpret_cast<BYTE*>(sacl), r.bytes.data() + 20);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ASSERT_TRUE(GetSecurityDescriptorControl(r.sd(), &control, &revision));
    EXPECT_EQ(revision, 1u);
    EXPECT_TRUE(control & SE_SELF_RELATIVE);
    EXPECT_TRUE(IsValidSecurityDescriptor(r.sd()));
    EXPECT_EQ(GetSecurityDescriptorLength(r.sd()), r.bytes.size());

    SetLastError(0);
    EXPECT_FALSE(SetSecurityDescriptorOwner(r.sd(), nullptr, FALSE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_SECURITY_DESCR));
}

TEST(DescriptorApi, AbsoluteDescriptorHoldsTheCallersPointers) {
    SECURITY_DESCRIPTOR sd;
    ASSERT_TRUE(InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION));
    // An absolute descriptor counts its own header, pointers and all.
    EXPECT_EQ(GetSecurityDescriptorLength(&sd), SECURITY_DESCRIPTOR_MIN_LENGTH);
    auto owner = well_known::builtin_users().bytes();
    auto dacl = acl_of(ACCESS_DENIED_ACE_TYPE, GENERIC_WRITE, well_known::everyone()).bytes();
    ASSERT_TRUE(SetSecurityDescriptorOwner(&sd, owner.data(), TRUE));
    ASSERT_TRUE(SetSecurityDescriptorDacl(&sd, TRUE, reinterpret_cast<PACL>(dacl.data()), FALSE));

    PSID got_owner = nullptr;
    BOOL defaulted = FALSE, present = FALSE;
    ASSERT_TRUE(GetSecurityDescriptorOwner(&sd, &got_owner, &defaulted));
    EXPECT_EQ(got_owner, owner.data());
    EXPECT_TRUE(defaulted);
    PACL got_dacl = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(&sd, &present, &got_dacl, &defaulted));
    EXPECT_TRUE(present);
    EXPECT_EQ(reinterpret_cast<BYTE*>(got_dacl), dacl.data());
    PACL untouched = reinterpret_cast<PACL>(0x10);
    ASSERT_TRUE(GetSecurityDescriptorSacl(&sd, &present, &untouched, &defaulted));
    EXPECT_FALSE(present);
    EXPECT_EQ(untouched, reinterpret_cast<PACL>(0x10));
    EXPECT_EQ(GetSecurityDescriptorLength(&sd), SECURITY_DESCRIPTOR_MIN_LENGTH + owner.size() + dacl.size());
    // The caller's ACL may stand at an odd address; its size is still read.
    std::vector<BYTE> odd(dacl.size() + 1);
    std::copy(dacl.begin(), dacl.end(), odd.begin() + 1);
    ASSERT_TRUE(SetSecurityDescriptorDacl(&sd, TRUE, reinterpret_cast<PACL>(odd.data() + 1), FALSE));
    EXPECT_EQ(GetSecurityDescriptorLength(&sd), SECURITY_DESCRIPTOR_MIN_LENGTH + owner.size() + dacl.size());
    ASSERT_TRUE(SetSecurityDescriptorDacl(&sd, TRUE, reinterpret_cast<PACL>(dacl.data()), FALSE));

    ASSERT_TRUE(SetSecurityDescriptorControl(&sd, SE_DACL_PROTECTED, SE_DACL_PROTECTED));
    SetLastError(0);
    EXPECT_FALSE(SetSecurityDescriptorControl(&sd, SE_DACL_PRESENT, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ASSERT_TRUE(GetSecurityDescriptorControl(&sd, &control, &revision));
    EXPECT_EQ(control, SE_OWNER_DEFAULTED | SE_DACL_PRESENT | SE_DACL_PROTECTED);

    // Back to self-relative: the two-call sizing, then the model's own layout.
    DWORD length = 0;
    EXPECT_FALSE(MakeSelfRelativeSD(&sd, nullptr, &length));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(length, 20u + owner.size() + dacl.size());
    std::vector<BYTE> relative(length);
    ASSERT_TRUE(MakeSelfRelativeSD(&sd, relative.data(), &length));
    EXPECT_EQ(GetSecurityDescriptorLength(relative.data()), length);
    auto model = read_descriptor(&sd);
    ASSERT_TRUE(model);
    EXPECT_EQ(relative, model->self_relative());
    EXPECT_FALSE(MakeSelfRelativeSD(relative.data(), relative.data(), &length));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_DESCRIPTOR_FORMAT));
}

TEST(DescriptorApi, SetControlSetsTheCallersBitsAndRefusesThePartBits) {
    const struct {
        SECURITY_DESCRIPTOR_CONTROL interest, set;
        bool ok;
        SECURITY_DESCRIPTOR_CONTROL after;  // beside SE_DACL_PRESENT
    } cases[] = {
        {SE_DACL_PROTECTED, SE_DACL_PROTECTED, true, SE_DACL_PROTECTED},
        {SE_DACL_UNTRUSTED, SE_DACL_UNTRUSTED, true, SE_DACL_UNTRUSTED},
        {SE_SERVER_SECURITY, SE_SERVER_SECURITY, true, SE_SERVER_SECURITY},
        {SE_DACL_UNTRUSTED | SE_SERVER_SECURITY, SE_SERVER_SECURITY, true, SE_SERVER_SECURITY},
        {SE_DACL_AUTO_INHERITED, SE_DACL_AUTO_INHERITED | SE_SACL_AUTO_INHERITED, true, SE_DACL_AUTO_INHERITED},
        {SE_DACL_PRESENT, 0, false, 0},
        {SE_SELF_RELATIVE, SE_SELF_RELATIVE, false, 0},
        {SE_RM_CONTROL_VALID, SE_RM_CONTROL_VALID, false, 0},
    };
    for (const auto& c : cases) {
        SECURITY_DESCRIPTOR sd;
        ASSERT_TRUE(InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION));
        ASSERT_TRUE(SetSecurityDescriptorDacl(&sd, TRUE, nullptr, FALSE));
        SetLastError(0);
        EXPECT_EQ(SetSecurityDescriptorControl(&sd, c.interest, c.set), c.ok) << c.interest;
        if (!c.ok) {
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER)) << c.interest;
        }
        SECURITY_DESCRIPTOR_CONTROL control = 0;
        DWORD revision = 0;
        ASSERT_TRUE(GetSecurityDescriptorControl(&sd, &control, &revision));
        EXPECT_EQ(control, SE_DACL_PRESENT | c.after) << c.interest;
    }
    // A set bit is cleared again when it is of interest and not to be set.
    SECURITY_DESCRIPTOR sd;
    ASSERT_TRUE(InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION));
    ASSERT_TRUE(SetSecurityDescriptorControl(&sd, SE_DACL_UNTRUSTED, SE_DACL_UNTRUSTED));
    ASSERT_TRUE(SetSecurityDescriptorControl(&sd, SE_DACL_UNTRUSTED, 0));
    SECURITY_DESCRIPTOR_CONTROL control = 0xFFFF;
    DWORD revision = 0;
    ASSERT_TRUE(GetSecurityDescriptorControl(&sd, &control, &revision));
    EXPECT_EQ(control, 0);
}

TEST(DescriptorApi, MakeAbsoluteSdReportsEverySizeWhenAnyIsShort) {
    Relative r;
    const auto model = full_descriptor();
    const DWORD needed[5] = {sizeof(SECURITY_DESCRIPTOR), static_cast<DWORD>(model.dacl->size()),
                             static_cast<DWORD>(model.sacl->size()), static_cast<DWORD>(model.owner->size()),
                             static_cast<DWORD>(model.group->size())};
    std::vector<BYTE> absolute(64), dacl(64), sacl(64), owner(64), group(64);
    for (int short_one = 0; short_one < 5; ++short_one) {
        SCOPED_TRACE(testing::Message() << "short part " << short_one);
        DWORD sizes[5];
        for (int i = 0; i < 5; ++i) sizes[i] = i == short_one ? needed[i] - 1 : 64;
        SetLastError(0);
        EXPECT_FALSE(MakeAbsoluteSD(r.sd(), absolute.data(), &sizes[0], reinterpret_cast<PACL>(dacl.data()),
                                    &sizes[1], reinterpret_cast<PACL>(sacl.data()), &sizes[2], owner.data(),
                                    &sizes[3], group.data(), &sizes[4]));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
        for (int i = 0; i < 5; ++i) EXPECT_EQ(sizes[i], needed[i]) << "size " << i;
    }

    DWORD sizes[5] = {0, 0, 0, 0, 0};
    EXPECT_FALSE(MakeAbsoluteSD(r.sd(), nullptr, &sizes[0], nullptr, &sizes[1], nullptr, &sizes[2], nullptr,
                                &sizes[3], nullptr, &sizes[4]));
    ASSERT_TRUE(MakeAbsoluteSD(r.sd(), absolute.data(), &sizes[0], reinterpret_cast<PACL>(dacl.data()),
                               &sizes[1], reinterpret_cast<PACL>(sacl.data()), &sizes[2], owner.data(),
                               &sizes[3], group.data(), &sizes[4]));
    auto* header = reinterpret_cast<PISECURITY_DESCRIPTOR>(absolute.data());
    EXPECT_EQ(header->Control & SE_SELF_RELATIVE, 0);
    EXPECT_EQ(header->Owner, owner.data());
    EXPECT_EQ(reinterpret_cast<BYTE*>(header->Dacl), dacl.data());
    auto back = read_descriptor(absolute.data());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, model);

    SetLastError(0);
    EXPECT_FALSE(MakeAbsoluteSD(
        absolute.data(), absolute.data(), &sizes[0], reinterpret_cast<PACL>(dacl.data()), &sizes[1],
        reinterpret_cast<PACL>(sacl.data()), &sizes[2], owner.data(), &sizes[3], group.data(), &sizes[4]));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_DESCRIPTOR_FORMAT));
}

}  // namespace
