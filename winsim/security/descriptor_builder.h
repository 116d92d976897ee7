// A self-relative descriptor assembled part by part, for readers that learn the parts in any
// order: each ACL is written in its final layout as its entries arrive, in room kept inline
// for the common sizes, so a descriptor costs no allocation until it is handed out.
#pragma once

#include "winsim/security/descriptor.h"

#include <memory>

namespace winsim::security {

class AclBuilder {
public:
    // Written out, so that making one leaves the inline room unwritten rather than cleared.
    AclBuilder() {}
    AclBuilder(const AclBuilder&) = delete;
    AclBuilder& operator=(const AclBuilder&) = delete;

    // Room for one more entry of `size` bytes, which the caller fills; the ACL's revision
    // rises to `revision` when that is higher.
    BYTE* add_entry(std::size_t size, BYTE revision);

    std::size_t size() const { return size_; }
    std::size_t count() const { return count_; }
    // Whether its size and count fit the 16-bit fields of the header.
    bool fits_layout() const { return size_ <= 0xFFFF && count_ <= 0xFFFF; }
    // The whole ACL, header included; only when it fits its layout.
    void write(BYTE* destination) const;
    Acl to_acl() const;

private:
    static constexpr std::size_t kHeader = 8;
    static constexpr std::size_t kInline = 256;

    BYTE* data() { return heap_ ? heap_.get() : inline_; }
    const BYTE* data() const { return heap_ ? heap_.get() : inline_; }

    BYTE inline_[kInline];  // the header's place is left unwritten until write()
    std::unique_ptr<BYTE[]> heap_;
    std::size_t capacity_ = kInline;
    std::size_t size_ = kHeader;
    std::size_t count_ = 0;
    BYTE revision_ = ACL_REVISION;
};

// The parts as SecurityDescriptor holds them, with each ACL already in its layout. An ACL is
// present only with its control bit; a present bit without an ACL is a null ACL.
struct DescriptorBuilder {
    // Written out, so that the compiler sets the members one by one rather than clearing the
    // whole room kept for the ACLs.
    DescriptorBuilder() {}

    SECURITY_DESCRIPTOR_CONTROL control = 0;
    std::optional<Sid> owner;
    std::optional<Sid> group;
    std::optional<AclBuilder> dacl;
    std::optional<AclBuilder> sacl;

    // Whether every ACL fits the 16-bit fields of its layout; when one does not, Windows
    // refuses to build the descriptor.
    bool fits_layout() const;
    std::size_t self_relative_size() const;
    // Exactly self_relative_size() bytes; only when it fits its layout.
    void write_self_relative(BYTE* destination) const;
    SecurityDescriptor to_model() const;
};

}  // namespace winsim::security
