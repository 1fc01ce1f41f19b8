/*
 * Hashes data piece by piece through one OpenSSL digest context, held by the object's state. The
 * constructor keeps that state only if the digest started, so a null state marks an object that
 * cannot hash. Updates feed the context in call order; finishing drops it, and later calls fail.
 */
#include <openssl/evp.h>

#include "platform/sha256.hpp"

namespace zel_launcher::platform {

struct Sha256::State {
    EVP_MD_CTX* ctx = nullptr;
    // Also runs when the constructor gives up, and freeing a null context does nothing.
    ~State() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() {
    auto state = std::make_unique<State>();
    state->ctx = EVP_MD_CTX_new();
    if (state->ctx && EVP_DigestInit_ex(state->ctx, EVP_sha256(), nullptr) == 1)
        state_ = std::move(state);
}

Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

bool Sha256::update(const void* data, std::size_t size) {
    return state_ && EVP_DigestUpdate(state_->ctx, data, size) == 1;
}

std::optional<std::string> Sha256::finish_hex() {
    if (!state_) return std::nullopt;
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    const bool ok = EVP_DigestFinal_ex(state_->ctx, md, &len) == 1;
    state_.reset();
    if (!ok) return std::nullopt;
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(len * 2);
    for (unsigned int i = 0; i < len; ++i) {
        hex.push_back(kHex[md[i] >> 4]);
        hex.push_back(kHex[md[i] & 0xF]);
    }
    return hex;
}

}  // namespace zel_launcher::platform
