// SHA-256 through the system's cryptography API (CNG).

#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/sha256.hpp"

namespace zel_launcher::platform {

struct Sha256::State {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    // The hash goes before the provider it was created from. Either handle may still be null when
    // the constructor stopped halfway.
    ~State() {
        if (hash != nullptr) BCryptDestroyHash(hash);
        if (algorithm != nullptr) BCryptCloseAlgorithmProvider(algorithm, 0);
    }
};

Sha256::Sha256() {
    auto state = std::make_unique<State>();
    // CNG returns 0 for success. An early return frees the local state and leaves state_ null,
    // which is what ready() reports.
    if (BCryptOpenAlgorithmProvider(&state->algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0)
        return;
    if (BCryptCreateHash(state->algorithm, &state->hash, nullptr, 0, nullptr, 0, 0) != 0) return;
    state_ = std::move(state);
}

Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

bool Sha256::update(const void* data, std::size_t size) {
    if (!state_) return false;
    // The API takes 32-bit lengths: large buffers go in pieces.
    constexpr std::size_t kPiece = std::size_t{1} << 30;
    // The API's parameter is not const, though the input is only read.
    auto* p = static_cast<PUCHAR>(const_cast<void*>(data));
    while (size > 0) {
        // A buffer of 2.5 GiB goes in as 1, 1 and 0.5 GiB; an empty one skips the loop and
        // succeeds.
        const std::size_t n = std::min(size, kPiece);
        if (BCryptHashData(state_->hash, p, static_cast<ULONG>(n), 0) != 0) return false;
        p += n;
        size -= n;
    }
    return true;
}

std::optional<std::string> Sha256::finish_hex() {
    if (!state_) return std::nullopt;
    // Exactly the length of a SHA-256 digest, which BCryptFinishHash requires.
    UCHAR md[32];
    const bool ok = BCryptFinishHash(state_->hash, md, sizeof md, 0) == 0;
    // Dropped on failure as well, so a finished object takes no more data.
    state_.reset();
    if (!ok) return std::nullopt;
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(64);
    for (UCHAR b : md) {
        // High half first: 0xAF becomes "af".
        hex.push_back(kHex[b >> 4]);
        hex.push_back(kHex[b & 0xF]);
    }
    return hex;
}

}  // namespace zel_launcher::platform
