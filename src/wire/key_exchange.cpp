/*
 * Runs a password-based key exchange on the curve y² = x³ + 19. Each side adds a password multiple
 * of a fixed point to a random public point; the other side subtracts it, and both reach the same
 * shared point, which is hashed with the password and both public points into the key. Role 0 has
 * its message ready after Create and then absorbs the reply; role 1 must absorb first, since its
 * own point is computed there. An exchange absorbs successfully once, and its key is empty until
 * then. The curve is shared by the process, the rest belongs to one exchange.
 */
#include "wire/key_exchange.h"

#include <fmt/format.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <optional>
#include <vector>

#include "utils/random.h"
#include "wire/handshake_message.h"

namespace nubix::wire {

namespace {

// The prime of the field: coordinates are reduced modulo this number.
constexpr const char* CURVE_P =
    "28948022309329048855892746252183396360603931420023084536990047309120118726721";
// The order of the generator: scalars are reduced modulo this number, not modulo CURVE_P, although
// the two share their leading digits.
constexpr const char* CURVE_N =
    "28948022309329048855892746252183396360263649053102146073526672701688283398081";
// In bytes. 256 bits cover the order n, which is a 255-bit number; the drawn value is reduced
// modulo n afterwards.
constexpr std::size_t SECRET_SIZE = 32;

// Clears the number before its memory is released, because secrets and password scalars are held
// in this type.
struct bnFree {
  void operator()(BIGNUM* b) const { BN_clear_free(b); }
};
using bignum = std::unique_ptr<BIGNUM, bnFree>;
struct pointFree {
  void operator()(EC_POINT* p) const { EC_POINT_clear_free(p); }
};
using point = std::unique_ptr<EC_POINT, pointFree>;
struct contextFree {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
using bnContext = std::unique_ptr<BN_CTX, contextFree>;
struct digestFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// Reports the oldest error in this thread's OpenSSL queue and empties the queue, so that leftovers
// do not turn up in the report of a later failure.
tl::unexpected<Error> opensslFailed(std::string_view what) {
  char reason[256] = "unknown OpenSSL error";
  if (unsigned long code = ERR_get_error(); code != 0) ERR_error_string_n(code, reason, sizeof reason);
  ERR_clear_error();
  return Fail(fmt::format("key exchange: {} failed: {}", what, reason));
}

// Returns null unless the whole text is a number. BN_dec2bn stops at the first character it cannot
// use and returns how many it took: for "12a" that is 2, not 3, so the text is refused. A leading
// minus sign counts as taken.
bignum fromDecimal(const std::string& text) {
  BIGNUM* b = nullptr;
  if (BN_dec2bn(&b, text.c_str()) != static_cast<int>(text.size())) {
    BN_free(b);
    return nullptr;
  }
  return bignum(b);
}

std::optional<std::string> toDecimal(const BIGNUM* b) {
  char* text = BN_bn2dec(b);
  if (text == nullptr) return std::nullopt;
  std::string out(text);
  // The text was allocated by OpenSSL and has to go back through its own free function.
  OPENSSL_free(text);
  return out;
}

// The curve and the fixed points, built once and only read afterwards, so
// handshakes on all threads share them. They live as long as the process.
struct curve {
  // Plain pointers without a destructor, as the one curve in use is kept until the process ends.
  EC_GROUP* group = nullptr;
  EC_POINT* u = nullptr;
  EC_POINT* v = nullptr;
  BIGNUM* p = nullptr;
  BIGNUM* n = nullptr;
  BIGNUM* b = nullptr;
};

// Returns a point the caller owns, or null. OpenSSL refuses coordinates that do not satisfy the
// curve equation, so a mistyped constant fails here and not later in a handshake.
EC_POINT* newPoint(const EC_GROUP* group, std::string_view x, std::string_view y, BN_CTX* ctx) {
  bignum bx = fromDecimal(std::string(x)), by = fromDecimal(std::string(y));
  EC_POINT* pt = EC_POINT_new(group);
  if (!bx || !by || pt == nullptr ||
      EC_POINT_set_affine_coordinates(group, pt, bx.get(), by.get(), ctx) != 1) {
    EC_POINT_free(pt);
    return nullptr;
  }
  return pt;
}

// Builds in a fixed order: the numbers, the group made from them, the generator, then U and V,
// which need the group. Returns null when a step fails.
const curve* buildCurve() {
  bnContext ctx(BN_CTX_new());
  auto* c = new curve;
  c->p = BN_new();
  c->n = BN_new();
  c->b = BN_new();
  bignum a(BN_new()), one(BN_new());
  // The coefficients of y² = x³ + ax + b are a = 0 and b = 19; b is kept because peerPoint needs
  // it for its own test.
  if (!ctx || !c->p || !c->n || !c->b || !a || !one || BN_dec2bn(&c->p, CURVE_P) == 0 ||
      BN_dec2bn(&c->n, CURVE_N) == 0 || !BN_set_word(c->b, 19) || !BN_set_word(a.get(), 0) ||
      !BN_one(one.get())) {
    return nullptr;
  }
  c->group = EC_GROUP_new_curve_GFp(c->p, a.get(), c->b, ctx.get());
  if (c->group == nullptr) return nullptr;
  // The generator G is (5, 12), which lies on the curve: 5³ + 19 = 144 = 12². The cofactor passed
  // with it is 1.
  point g(newPoint(c->group, "5", "12", ctx.get()));
  if (!g || EC_GROUP_set_generator(c->group, g.get(), c->n, one.get()) != 1) return nullptr;
  c->u = newPoint(c->group, POINT_U_X, POINT_U_Y, ctx.get());
  c->v = newPoint(c->group, POINT_V_X, POINT_V_Y, ctx.get());
  if (c->u == nullptr || c->v == nullptr) return nullptr;
  return c;
}

// The static is initialised once even when several threads arrive together. A failed build is kept
// as well, so later calls return null too.
const curve* handshakeCurve() {
  static const curve* const c = buildCurve();
  return c;
}

// A byte string read as an unsigned big-endian integer, as a scalar. E has
// prime order n with cofactor 1, so every point P on it satisfies n·P = ∞ and
// k·P = (k mod n)·P: reducing first gives the very point that double-and-add
// over every bit of k gives, also for code phrases longer than n. Secret
// scalars are flagged so that OpenSSL keeps to its constant-time paths (the
// single-scalar EC_POINT_mul always runs the Montgomery ladder).
bignum scalar(std::string_view bytes, const BIGNUM* n, BN_CTX* ctx) {
  // The first byte is the most significant: the phrase "ab" is 0x6162, or 24930, and an empty
  // phrase is 0.
  bignum k(BN_bin2bn(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()),
                     nullptr));
  bignum reduced(BN_new());
  if (!k || !reduced) return nullptr;
  // Flagged before the reduction, so that BN_nnmod already works on marked numbers.
  BN_set_flags(k.get(), BN_FLG_CONSTTIME);
  BN_set_flags(reduced.get(), BN_FLG_CONSTTIME);
  if (BN_nnmod(reduced.get(), k.get(), n, ctx) != 1) return nullptr;
  return reduced;
}

// The affine coordinates of `pt`, with ∞ as (0, 0).
bool affine(const EC_GROUP* group, const EC_POINT* pt, BIGNUM* x, BIGNUM* y, BN_CTX* ctx) {
  // Infinity has no affine coordinates and OpenSSL reports an error when asked for them, so it is
  // handled first.
  if (EC_POINT_is_at_infinity(group, pt) == 1) {
    BN_zero(x);
    BN_zero(y);
    return true;
  }
  return EC_POINT_get_affine_coordinates(group, pt, x, y, ctx) == 1;
}

}  // namespace

// What one exchange holds between Create and Absorb. The public numbers in xx to yy go into the
// key, while out holds the decimal texts that are sent.
struct KeyExchange::state {
  int role = 0;
  std::string password;
  std::string givenSecret;  // empty: draw from the secure random source
  const curve* c = nullptr;
  bignum secret;  // a or b, reduced modulo n
  // Both are needed on either side: one hides this side's public point, the other is subtracted
  // from the peer's.
  point pwU, pwV;
  bignum xx, xy, yx, yy;  // X and Y, as computed here or as received
  handshakeMessage out;   // what Message() writes
  std::string key;

  ~state() {
    // The strings would otherwise leave their bytes in freed memory. OPENSSL_cleanse is not
    // optimised away as a plain memset could be; the numbers and points are cleared by their
    // deleters.
    OPENSSL_cleanse(password.data(), password.size());
    OPENSSL_cleanse(givenSecret.data(), givenSecret.size());
    OPENSSL_cleanse(key.data(), key.size());
  }

  // pw·U, pw·V, this side's secret s, and the public point pw·W + s·G (W is U
  // for the initiator, V for the responder) with its coordinates in (px, py).
  Result<> computePublic(bool initiator, bignum& px, bignum& py, BN_CTX* ctx) {
    const EC_GROUP* g = c->group;
    bignum pw = scalar(password, c->n, ctx);
    pwU.reset(EC_POINT_new(g));
    pwV.reset(EC_POINT_new(g));
    if (!pw || !pwU || !pwV || EC_POINT_mul(g, pwU.get(), nullptr, c->u, pw.get(), ctx) != 1 ||
        EC_POINT_mul(g, pwV.get(), nullptr, c->v, pw.get(), ctx) != 1) {
      return opensslFailed("password point");
    }
    std::string drawn(SECRET_SIZE, '\0');
    if (givenSecret.empty()) {
      utils::RandomBytes({reinterpret_cast<std::uint8_t*>(drawn.data()), drawn.size()});
    } else {
      drawn = givenSecret;
    }
    secret = scalar(drawn, c->n, ctx);
    // The scalar now holds the secret, so the raw bytes are wiped at once, before the checks below
    // can return.
    OPENSSL_cleanse(drawn.data(), drawn.size());
    point sg(EC_POINT_new(g)), pub(EC_POINT_new(g));
    px.reset(BN_new());
    py.reset(BN_new());
    // s·G is computed first and the password point added to it. The sum alone is published, and
    // its coordinates go to the caller's px and py.
    if (!secret || !sg || !pub || !px || !py ||
        EC_POINT_mul(g, sg.get(), secret.get(), nullptr, nullptr, ctx) != 1 ||
        EC_POINT_add(g, pub.get(), initiator ? pwU.get() : pwV.get(), sg.get(), ctx) != 1 ||
        !affine(g, pub.get(), px.get(), py.get(), ctx)) {
      return opensslFailed("public point");
    }
    return {};
  }
};

namespace {

// The peer's point from its two coordinate texts: on E when y² ≡ x³ + 19
// (mod p) for the residues of the coordinates. The values as received go to
// (x, y) for the key; the point is built from the residues.
Result<point> peerPoint(const curve& c, const std::optional<std::string>& tx,
                        const std::optional<std::string>& ty, bignum& x, bignum& y, std::string_view offCurve,
                        BN_CTX* ctx) {
  // A missing coordinate gives the same error as a point off the curve.
  if (!tx || !ty) return Fail(std::string(offCurve));
  x = fromDecimal(*tx);
  y = fromDecimal(*ty);
  if (!x || !y) return Fail(std::string(offCurve));
  // Both sides of the equation are computed modulo p. For x = 5 and y = 12 each is 144; x = p + 5
  // has the same residue and passes too, while x itself keeps the received value.
  bignum rx(BN_new()), ry(BN_new()), lhs(BN_new()), rhs(BN_new());
  if (!rx || !ry || !lhs || !rhs || BN_nnmod(rx.get(), x.get(), c.p, ctx) != 1 ||
      BN_nnmod(ry.get(), y.get(), c.p, ctx) != 1 || BN_mod_sqr(lhs.get(), ry.get(), c.p, ctx) != 1 ||
      BN_mod_sqr(rhs.get(), rx.get(), c.p, ctx) != 1 ||
      BN_mod_mul(rhs.get(), rhs.get(), rx.get(), c.p, ctx) != 1 ||
      BN_mod_add(rhs.get(), rhs.get(), c.b, c.p, ctx) != 1) {
    return opensslFailed("curve test");
  }
  // The pair (0, 0), which affine uses for infinity, is refused here, since 0 is not 19.
  if (BN_cmp(lhs.get(), rhs.get()) != 0) return Fail(std::string(offCurve));
  point pt(EC_POINT_new(c.group));
  if (!pt || EC_POINT_set_affine_coordinates(c.group, pt.get(), rx.get(), ry.get(), ctx) != 1) {
    return opensslFailed("peer point");
  }
  return pt;
}

// Z = s·(P − Q), as coordinates.
Result<> sharedPoint(const curve& c, const BIGNUM* s, const EC_POINT* p, const EC_POINT* q, BIGNUM* zx,
                     BIGNUM* zy, BN_CTX* ctx) {
  // The difference is made as P + (−Q) in a copy, so Q stays intact. If P = pw·W + t·G and Q =
  // pw·W, then d is t·G and the result s·t·G, the same on both sides. With different passwords the
  // terms do not cancel: no error arises, but the keys differ.
  point d(EC_POINT_dup(q, c.group)), z(EC_POINT_new(c.group));
  if (!d || !z || EC_POINT_invert(c.group, d.get(), ctx) != 1 ||
      EC_POINT_add(c.group, d.get(), p, d.get(), ctx) != 1 ||
      EC_POINT_mul(c.group, z.get(), nullptr, d.get(), s, ctx) != 1 ||
      !affine(c.group, z.get(), zx, zy, ctx)) {
    return opensslFailed("shared point");
  }
  return {};
}

// SHA-256 over the password and then the values in the order given. Both sides must pass the same
// order and the same byte form, or their keys differ without an error.
Result<std::string> deriveKey(std::string_view password, std::initializer_list<const BIGNUM*> values) {
  std::unique_ptr<EVP_MD_CTX, digestFree> md(EVP_MD_CTX_new());
  if (!md || EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr) != 1 ||
      EVP_DigestUpdate(md.get(), password.data(), password.size()) != 1) {
    return opensslFailed("key derivation");
  }
  std::vector<unsigned char> bytes;
  for (const BIGNUM* v : values) {
    // The length varies with the value: 5 is one byte, 256 is two, and 0 has none and adds nothing
    // to the hash.
    bytes.resize(static_cast<std::size_t>(BN_num_bytes(v)));
    BN_bn2bin(v, bytes.data());  // the magnitude, big-endian, no leading zeros
    if (EVP_DigestUpdate(md.get(), bytes.data(), bytes.size()) != 1) return opensslFailed("key derivation");
  }
  std::string key(32, '\0');
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(md.get(), reinterpret_cast<unsigned char*>(key.data()), &size) != 1 || size != 32) {
    return opensslFailed("key derivation");
  }
  return key;
}

// Turns a failed conversion into an error, so a successful result holds a text and callers may
// take it without a second test.
Result<std::optional<std::string>> decimal(const BIGNUM* v) {
  auto text = toDecimal(v);
  if (!text) return opensslFailed("decimal conversion");
  return text;
}

}  // namespace

// The constructor, moves and destructor are defined here because unique_ptr needs the complete
// type of state to delete it.
KeyExchange::KeyExchange(std::unique_ptr<state> s) : s_(std::move(s)) {}
KeyExchange::KeyExchange(KeyExchange&&) noexcept = default;
KeyExchange& KeyExchange::operator=(KeyExchange&&) noexcept = default;
KeyExchange::~KeyExchange() = default;

Result<KeyExchange> KeyExchange::Create(std::string_view password, int role) {
  // The empty secret asks for a random one.
  return createWithSecret(password, role, {});
}

Result<KeyExchange> KeyExchange::createWithSecret(std::string_view password, int role,
                                                  std::string_view secret) {
  if (role != 0 && role != 1) return Fail(fmt::format("key exchange: role must be 0 or 1, not {}", role));
  // An empty secret passes this check, as it stands for a random draw and not for a secret of
  // length zero.
  if (!secret.empty() && secret.size() != SECRET_SIZE) {
    return Fail(fmt::format("key exchange: secret must be {} bytes, not {}", SECRET_SIZE, secret.size()));
  }
  const curve* c = handshakeCurve();
  if (c == nullptr) return opensslFailed("curve set-up");
  auto s = std::make_unique<state>();
  s->role = role;
  s->password = std::string(password);
  s->givenSecret = std::string(secret);
  s->c = c;
  s->out.role = role;
  // The initiator speaks first and so needs X now. The responder's point waits until Absorb has
  // accepted the peer's, which spares the work for a message that is refused.
  if (role == 0) {
    bnContext ctx(BN_CTX_new());
    if (!ctx) return opensslFailed("context");
    if (auto done = s->computePublic(true, s->xx, s->xy, ctx.get()); !done)
      return Fail(std::move(done).error());
    auto xu = decimal(s->xx.get()), xv = decimal(s->xy.get());
    if (!xu || !xv) return Fail(!xu ? xu.error() : xv.error());
    s->out.xu = std::move(*xu);
    s->out.xv = std::move(*xv);
  }
  return KeyExchange(std::move(s));
}

// For role 1 this has its coordinates only after a successful Absorb; before that they are written
// as null.
std::string KeyExchange::Message() const { return encodeHandshakeMessage(s_->out); }

// The reference points into this object's state and must not outlive it.
const std::string& KeyExchange::Key() const { return s_->key; }

Result<> KeyExchange::Absorb(std::string_view text) {
  state& s = *s_;
  // A non-empty key marks a finished exchange; a second message would replace a key that may
  // already be in use.
  if (!s.key.empty()) return Fail("key exchange: the peer's message was already absorbed");
  auto message = decodeHandshakeMessage(text);
  if (!message) return Fail(std::move(message).error());
  // Two sides with one role would hide their points with the same fixed point, and the subtraction
  // in sharedPoint would not cancel it.
  if (message->role == s.role) return Fail("can't have its own role");

  bnContext ctx(BN_CTX_new());
  bignum zx(BN_new()), zy(BN_new());
  if (!ctx || !zx || !zy) return opensslFailed("context");
  const curve& c = *s.c;
  if (s.role == 1) {
    // X is tested before any arithmetic with this side's secret, and its numbers are stored as
    // received for the key.
    auto x = peerPoint(c, message->xu, message->xv, s.xx, s.xy, "X values not on curve", ctx.get());
    if (!x) return Fail(std::move(x).error());
    // Must come before sharedPoint, which uses the secret and pwU set by this call.
    if (auto done = s.computePublic(false, s.yx, s.yy, ctx.get()); !done) return done;
    if (auto done = sharedPoint(c, s.secret.get(), x->get(), s.pwU.get(), zx.get(), zy.get(), ctx.get());
        !done) {
      return done;
    }
    // The reply repeats X along with Y, so all four coordinates are converted before any is stored
    // in out.
    auto xu = decimal(s.xx.get()), xv = decimal(s.xy.get()), yu = decimal(s.yx.get()),
         yv = decimal(s.yy.get());
    if (!xu || !xv || !yu || !yv) return opensslFailed("decimal conversion");
    s.out.xu = std::move(*xu);
    s.out.xv = std::move(*xv);
    s.out.yu = std::move(*yu);
    s.out.yv = std::move(*yv);
  } else {
    // Only Y is taken from the reply. The X in the key is the one this side computed in Create,
    // whatever the reply repeats.
    auto y = peerPoint(c, message->yu, message->yv, s.yx, s.yy, "Y values not on curve", ctx.get());
    if (!y) return Fail(std::move(y).error());
    if (auto done = sharedPoint(c, s.secret.get(), y->get(), s.pwV.get(), zx.get(), zy.get(), ctx.get());
        !done) {
      return done;
    }
  }
  // X comes before Y for both roles, not own before peer's, so that both sides hash the same
  // sequence.
  auto key = deriveKey(s.password, {s.xx.get(), s.xy.get(), s.yx.get(), s.yy.get(), zx.get(), zy.get()});
  if (!key) return Fail(std::move(key).error());
  // Stored last, so that an Absorb that fails leaves the key empty.
  s.key = std::move(*key);
  return {};
}

}  // namespace nubix::wire
