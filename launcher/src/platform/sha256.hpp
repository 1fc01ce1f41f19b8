#pragma once
// SHA-256 from the system's provider: OpenSSL's libcrypto on Linux (it uses the processor's
// SHA instructions), the system's cryptography API on Windows.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace zel_launcher::platform {

class Sha256 {
  public:
    Sha256();
    ~Sha256();
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    // False when the provider could not start; nothing can be hashed then.
    bool ready() const { return state_ != nullptr; }
    // Adds bytes; false when the provider failed.
    bool update(const void* data, std::size_t size);
    // The digest as 64 lowercase hexadecimal digits; nullopt when the provider failed. Ends
    // the hashing.
    std::optional<std::string> finish_hex();

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace zel_launcher::platform
