// Ed25519 signatures (RFC 8032), verified only: Velmo checks what a shelf's keeper signed
// and never signs. Variable time, since every input is public.
//
// A signature is accepted when its S is below the group order, the public key is the
// canonical encoding of a curve point, neither that point nor R has small order, and
// [S]B = R + [k]A holds without the cofactor (checked by encoding [S]B - [k]A and comparing
// it with R's bytes). Pure; safe from any thread.
#pragma once

#include <array>
#include <string_view>

namespace velmo {

using Ed25519PublicKey = std::array<unsigned char, 32>;
using Ed25519Signature = std::array<unsigned char, 64>;

bool ed25519_verify(const Ed25519PublicKey& public_key, std::string_view message,
                    const Ed25519Signature& signature);

}  // namespace velmo
