/*
 * Checks KeyExchange against a second, plain implementation built on OpenSSL big numbers.
 * affineModel computes the points X, Y and Z from a password and fixed secrets, and the messages
 * and keys of the real code must match what follows from them to the last digit. An exchange has a
 * set order: the responder absorbs the initiator's message, its own message then carries Y, the
 * initiator absorbs that, and both have the key. Further tests feed Absorb wrong roles, points off
 * the curve and malformed JSON, and check what it refuses and what it takes.
 */
#include "wire/key_exchange.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/sha.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "wire/handshake_message.h"

namespace nubix::wire {
namespace {

// ---- A plain affine model of the exchange, written from its formulas ----

constexpr const char* P_DEC = "28948022309329048855892746252183396360603931420023084536990047309120118726721";
// The order n of the group, while p above is the modulus of the coordinates. A point times n is
// the point at infinity, so scalars count modulo n; the phrases equal to n and n + 1 below build
// on that.
constexpr const char* N_DEC = "28948022309329048855892746252183396360263649053102146073526672701688283398081";

struct bnFree {
  void operator()(BIGNUM* b) const { BN_free(b); }
};

// A copyable big integer.
class num {
 public:
  num() : b_(BN_new()) {}
  // BN_dec2bn allocates a number only when handed a null pointer. Here raw already points at the
  // one b_ owns, so the digits are written into it and ownership stays where it is.
  explicit num(const char* dec) : num() {
    BIGNUM* raw = b_.get();
    BN_dec2bn(&raw, dec);
  }
  num(const num& o) : b_(BN_dup(o.get())) {}
  num& operator=(const num& o) {
    // BN_dup runs before reset frees the old number, so assigning a num to itself works.
    b_.reset(BN_dup(o.get()));
    return *this;
  }
  BIGNUM* get() const { return b_.get(); }
  std::string dec() const {
    // BN_bn2dec allocates the text, so it is copied and then released with OPENSSL_free.
    char* s = BN_bn2dec(get());
    std::string out(s);
    OPENSSL_free(s);
    return out;
  }
  // Big-endian and as short as possible: a small coordinate gives fewer than 32 bytes, and zero
  // gives none at all.
  std::string bytes() const {
    std::string out(static_cast<std::size_t>(BN_num_bytes(get())), '\0');
    BN_bn2bin(get(), reinterpret_cast<unsigned char*>(out.data()));
    return out;
  }
  static num fromBytes(std::string_view s) {
    num n;
    BN_bin2bn(reinterpret_cast<const unsigned char*>(s.data()), static_cast<int>(s.size()), n.get());
    return n;
  }

 private:
  std::unique_ptr<BIGNUM, bnFree> b_;
};

// Default construction gives two zeros and thus infinity. The pair is free for that use because
// (0, 0) does not satisfy the curve equation.
struct pt {
  num x, y;  // (0, 0) stands for the point at infinity
};

// Follows the textbook formulas with an inversion for each addition, which is slow but easy to
// check by eye. The arithmetic shares one BN_CTX as scratch space, so a model belongs to a single
// thread.
class affineModel {
 public:
  affineModel() : ctx_(BN_CTX_new()), p_(P_DEC) {}
  ~affineModel() { BN_CTX_free(ctx_); }

  bool infinity(const pt& a) const { return BN_is_zero(a.x.get()) && BN_is_zero(a.y.get()); }

  // Infinity is the neutral element and has no slope, so it is handled first. After that the sum
  // comes from the slope lambda of the line through both points, or of the tangent when they are
  // equal.
  pt add(const pt& a, const pt& b) {
    if (infinity(a)) return b;
    if (infinity(b)) return a;
    num lambda;
    // Equal points need the tangent slope 3x² / 2y, as the line through them would divide by zero.
    // For G = (5, 12) that is 75 / 24, taken modulo p. With y = 0 the tangent is vertical and the
    // result is infinity.
    if (BN_cmp(a.x.get(), b.x.get()) == 0 && BN_cmp(a.y.get(), b.y.get()) == 0) {
      if (BN_is_zero(a.y.get())) return pt{};
      num top = mul(mul(a.x, a.x), word(3));
      lambda = mul(top, inverse(mul(a.y, word(2))));
    } else {
      // Same x but not the same point: the two are opposites and add up to infinity. Without this
      // test the next line would ask for the inverse of 0.
      if (BN_cmp(a.x.get(), b.x.get()) == 0) return pt{};
      lambda = mul(sub(b.y, a.y), inverse(sub(b.x, a.x)));
    }
    pt r;
    // The new y is computed from the new x, so x has to come first.
    r.x = sub(sub(mul(lambda, lambda), a.x), b.x);
    r.y = sub(mul(lambda, sub(a.x, r.x)), a.y);
    return r;
  }

  // Mirrors the point at the x axis, y becoming p - y. Infinity stays (0, 0), since 0 - 0 is 0.
  pt negate(const pt& a) { return pt{a.x, sub(num(), a.y)}; }

  // k · a, bit by bit over every bit of k, most significant first.
  pt times(std::string_view k, const pt& a) {
    // Starting at infinity makes leading zero bits harmless, as doubling infinity changes nothing.
    // For the byte 5, bits 101 at its end, r runs through a, 2a, 4a and 5a. k is not reduced
    // modulo n, so a phrase of any length can serve as the scalar.
    pt r;
    for (unsigned char byte : k) {
      for (int bit = 7; bit >= 0; --bit) {
        r = add(r, r);
        if ((byte >> bit) & 1) r = add(a, r);
      }
    }
    return r;
  }

 private:
  num word(unsigned long w) {
    num n;
    BN_set_word(n.get(), w);
    return n;
  }
  num mul(const num& a, const num& b) {
    num r;
    BN_mod_mul(r.get(), a.get(), b.get(), p_.get(), ctx_);
    return r;
  }
  // The result lies between 0 and p - 1 even when b is the larger one, so coordinates of the model
  // print without a minus sign.
  num sub(const num& a, const num& b) {
    num r;
    BN_mod_sub(r.get(), a.get(), b.get(), p_.get(), ctx_);
    return r;
  }
  // Requires a value that is not 0 modulo p, since 0 has no inverse; the early returns in add see
  // to that.
  num inverse(const num& a) {
    num r;
    BN_mod_inverse(r.get(), a.get(), p_.get(), ctx_);
    return r;
  }

  BN_CTX* ctx_;
  num p_;
};

// The tangent slope 3x² / 2y belongs to a curve y² = x³ + b, and G fixes b: 144 - 125 = 19. Small
// points in the tests can be checked by hand that way.
const pt G{num("5"), num("12")};
// U masks the initiator's point and V the responder's: X = pw·U + a·G and Y = pw·V + b·G. The
// std::string copies hand BN_dec2bn text that ends in a zero byte.
const pt U{num(std::string(POINT_U_X).c_str()), num(std::string(POINT_U_Y).c_str())};
const pt V{num(std::string(POINT_V_X).c_str()), num(std::string(POINT_V_Y).c_str())};

// Two digits make one byte; a single digit left over at the end is ignored.
std::string fromHex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

std::string sha256(std::string_view data) {
  std::string out(32, '\0');
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(),
         reinterpret_cast<unsigned char*>(out.data()));
  return out;
}

// The message as the wire format lays it out, written out in full.
std::string expectedMessage(int role, const pt& x, const pt* y) {
  std::string yu = y ? y->x.dec() : "null", yv = y ? y->y.dec() : "null";
  return "{\"Role\":" + std::to_string(role) +
         ",\"Uᵤ\":793136080485469241208656611513609866400481671853"
         ",\"Uᵥ\":18458907634222644275952014841865282643645472623913459400556233196838128612339"
         ",\"Vᵤ\":1086685267857089638167386722555472967068468061489"
         ",\"Vᵥ\":19593504966619549205903364028255899745298716108914514072669075231742699650911"
         ",\"Xᵤ\":" +
         x.x.dec() + ",\"Xᵥ\":" + x.y.dec() + ",\"Yᵤ\":" + yu + ",\"Yᵥ\":" + yv +
         ",\"P\":null,\"Pw\":null,\"Vpwᵤ\":null,\"Vpwᵥ\":null,\"Upwᵤ\":null,\"Upwᵥ\":null"
         ",\"Aα\":null,\"Aαᵤ\":null,\"Aαᵥ\":null,\"Zᵤ\":null,\"Zᵥ\":null,\"K\":null}";
}

// Without a secret the exchange draws its own and its message differs from run to run. A given
// secret makes message and key repeatable, which a comparison with the model needs.
KeyExchange create(std::string_view password, int role, std::string_view secret = {}) {
  auto kx = secret.empty() ? KeyExchange::Create(password, role)
                           : KeyExchange::createWithSecret(password, role, secret);
  EXPECT_TRUE(kx) << kx.error().Message();
  return std::move(*kx);
}

// ---- The exchange against the model ----

TEST(KeyExchange, MatchesTheAffineFormulas) {
  const std::string n = num(N_DEC).bytes();
  // n + 1 acts as the scalar 1, so pw·U is U itself, while the key still hashes the bytes of the
  // phrase as given. A phrase equal to n acts as 0 and leaves X = a·G.
  num next(N_DEC);
  BN_add_word(next.get(), 1);
  const std::string nPlusOne = next.bytes();
  const std::string secretA = fromHex("8f35648a682a86ee249894250b3a8a2f04d527a06268aaf9ead10c06b37f7202");
  const std::string secretB = fromHex("135594d13dd8cb7df52057a20b9e8ad073168631eb1587b4814ae41659a11c7b");
  // As a number this is 2^256 - 1, well above n, so it checks that a secret which is not reduced
  // gives the same points as in the model.
  const std::string allOnes(32, '\xff');
  const std::string zero(32, '\0');

  struct Case {
    const char* name;
    std::string password, a, b;
  };
  const Case cases[] = {
      {"generated phrase", "4817-tango-velvet-orbit", secretA, secretB},
      {"empty phrase", "", secretA, secretB},
      {"phrase longer than n", "this code phrase is a good deal longer than the group order", secretA,
       secretB},
      {"phrase equal to n", n, secretA, secretB},
      {"phrase equal to n + 1", nPlusOne, secretA, secretB},
      {"secrets above n, responder's equal to n", "0000-one-two-three", allOnes, n},
      {"initiator's secret zero", "0000-one-two-three", zero, secretB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    affineModel model;
    pt pwU = model.times(c.password, U), pwV = model.times(c.password, V);
    pt x = model.add(pwU, model.times(c.a, G));
    pt y = model.add(pwV, model.times(c.b, G));
    // Both sides reach one point: Y without pw·V is b·G, and a times that is ab·G; the responder
    // gets the same from X. With b equal to n, b·G is infinity, so Z is (0, 0) and adds no bytes
    // to the hash below.
    pt z = model.times(c.a, model.add(y, model.negate(pwV)));
    pt zResponder = model.times(c.b, model.add(x, model.negate(pwU)));
    ASSERT_EQ(z.x.dec(), zResponder.x.dec());
    // The key hashes the phrase, X, Y and Z in this order, with each coordinate in its shortest
    // form. Padding to 32 bytes would change the key whenever a coordinate is small.
    std::string expectedKey = sha256(c.password + x.x.bytes() + x.y.bytes() + y.x.bytes() + y.y.bytes() +
                                     z.x.bytes() + z.y.bytes());

    KeyExchange initiator = create(c.password, 0, c.a);
    KeyExchange responder = create(c.password, 1, c.b);
    EXPECT_EQ(initiator.Message(), expectedMessage(0, x, nullptr));
    // The responder has to absorb X before its message is read, since that message repeats X and
    // adds Y. The initiator can compute Z and the key only from that reply.
    ASSERT_TRUE(responder.Absorb(initiator.Message()));
    EXPECT_EQ(responder.Message(), expectedMessage(1, x, &y));
    ASSERT_TRUE(initiator.Absorb(responder.Message()));
    EXPECT_EQ(initiator.Key(), expectedKey);
    EXPECT_EQ(responder.Key(), expectedKey);
  }
}

TEST(KeyExchange, SamePasswordAgreesAndOtherPasswordsDiffer) {
  // Absorb must succeed on both sides even when the passwords differ; a mismatch shows only when
  // the keys are compared.
  auto run = [](std::string_view first, std::string_view second) {
    KeyExchange initiator = create(first, 0), responder = create(second, 1);
    EXPECT_TRUE(responder.Absorb(initiator.Message()));
    EXPECT_TRUE(initiator.Absorb(responder.Message()));
    EXPECT_EQ(initiator.Key().size(), 32u);
    return std::pair{initiator.Key(), responder.Key()};
  };
  auto [a1, b1] = run("2024-apple-river-stone", "2024-apple-river-stone");
  EXPECT_EQ(a1, b1);
  auto [a2, b2] = run("2024-apple-river-stone", "2024-apple-river-stone");
  EXPECT_EQ(a2, b2);
  EXPECT_NE(a1, a2) << "fresh secrets must give a fresh key";
  auto [a3, b3] = run("2024-apple-river-stone", "2024-apple-river-stonf");
  EXPECT_NE(a3, b3);
}

// Exchanges on many threads share the curve; each must still agree.
TEST(KeyExchange, ExchangesRunInParallel) {
  std::vector<int> agreed(8, 0);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < agreed.size(); ++t) {
    // Each thread counts in its own element and the vector keeps its size, so no lock is needed.
    // The counts are read only after the joins.
    threads.emplace_back([t, &agreed] {
      for (int i = 0; i < 10; ++i) {
        auto initiator = KeyExchange::Create("parallel-phrase", 0);
        auto responder = KeyExchange::Create("parallel-phrase", 1);
        if (initiator && responder && responder->Absorb(initiator->Message()) &&
            initiator->Absorb(responder->Message()) && initiator->Key() == responder->Key()) {
          ++agreed[t];
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_THAT(agreed, ::testing::Each(10));
}

TEST(KeyExchange, RefusesItsOwnRole) {
  KeyExchange initiator = create("phrase", 0), other = create("phrase", 0);
  auto result = initiator.Absorb(other.Message());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().Message(), "can't have its own role");
  // A missing "Role" counts as 0.
  result = initiator.Absorb("{\"Yᵤ\":5,\"Yᵥ\":12}");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().Message(), "can't have its own role");

  KeyExchange responder = create("phrase", 1), second = create("phrase", 1);
  // The second responder first absorbs an initiator's message, so that its own message is complete
  // with Y and the role is the only reason left to refuse it. The initiator's message can still be
  // used after its two failed Absorb calls.
  ASSERT_TRUE(second.Absorb(initiator.Message()));
  result = responder.Absorb(second.Message());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().Message(), "can't have its own role");
  EXPECT_TRUE(responder.Key().empty());
}

TEST(KeyExchange, RefusesPeerPointsOffTheCurve) {
  struct Case {
    int receiver;
    const char* message;
    const char* error;
  };
  // On y² = x³ + 19, (0, 0) gives 0 against 19 and (5, 13) gives 169 against 144. A missing or
  // null coordinate brings the same error as a wrong one. In the rows for receiver 0 X is G and
  // thus valid, so the error must come from Y.
  const Case cases[] = {
      {1, R"({"Role":0,"Xᵤ":0,"Xᵥ":0})", "X values not on curve"},
      {1, R"({"Role":0,"Xᵤ":5,"Xᵥ":13})", "X values not on curve"},
      {1, R"({"Role":0,"Xᵥ":12})", "X values not on curve"},
      {1, R"({"Role":0,"Xᵤ":5,"Xᵥ":null})", "X values not on curve"},
      {1, R"({"Role":0})", "X values not on curve"},
      {0, R"({"Role":1,"Xᵤ":5,"Xᵥ":12,"Yᵤ":5,"Yᵥ":13})", "Y values not on curve"},
      {0, R"({"Role":1,"Xᵤ":5,"Xᵥ":12,"Yᵤ":null,"Yᵥ":null})", "Y values not on curve"},
  };
  for (const Case& c : cases) {
    KeyExchange kx = create("phrase", c.receiver);
    auto result = kx.Absorb(c.message);
    ASSERT_FALSE(result) << c.message;
    EXPECT_EQ(result.error().Message(), c.error) << c.message;
    // A refused message must leave no key behind that a caller could take for a result.
    EXPECT_TRUE(kx.Key().empty());
  }
  // G itself is on the curve and is taken.
  KeyExchange responder = create("phrase", 1);
  EXPECT_TRUE(responder.Absorb(R"({"Role":0,"Xᵤ":5,"Xᵥ":12})"));
}

TEST(KeyExchange, KeepsCoordinatesOfSeventySevenDigits) {
  affineModel model;
  pt x;
  // Tries 2·G, 3·G and so on until both coordinates have 77 digits, as many as p has and so the
  // most possible. Numbers of that size fit neither 64 bits nor the precision of a double, so a
  // detour through a machine number would change digits.
  for (unsigned char k = 2;; ++k) {
    x = model.times(std::string(1, static_cast<char>(k)), G);
    if (x.x.dec().size() == 77 && x.y.dec().size() == 77) break;
  }
  std::string xMembers = "\"Xᵤ\":" + x.x.dec() + ",\"Xᵥ\":" + x.y.dec();
  KeyExchange responder = create("phrase", 1);
  ASSERT_TRUE(responder.Absorb("{\"Role\":0," + xMembers + "}"));
  std::string reply = responder.Message();
  EXPECT_NE(reply.find(xMembers + ","), std::string::npos) << reply;

  auto decoded = decodeHandshakeMessage(reply);
  ASSERT_TRUE(decoded) << decoded.error().Message();
  EXPECT_EQ(decoded->xu, x.x.dec());
  EXPECT_EQ(decoded->xv, x.y.dec());
  // Decoding and encoding again must give the same text, so no digit may be lost in either
  // direction.
  EXPECT_EQ(encodeHandshakeMessage(*decoded), reply);
}

TEST(KeyExchange, IgnoresOrderCaseExtraAndUnusedMembers) {
  const std::string secret(32, '\x5a');
  KeyExchange initiator = create("7777-lima-oscar-papa", 0);
  auto decoded = decodeHandshakeMessage(initiator.Message());
  ASSERT_TRUE(decoded);
  // Carries the same X as the original message in another order and spelling. The Role inside the
  // nested object must not count, Y is of no use to a responder, and the changed Uᵤ must not
  // replace the constant it computes with.
  std::string varied =
      "{\"extra\":{\"nested\":[1,\"two\",null,{\"Role\":1}]},\"K\":\"c2VjcmV0\",\"Zᵥ\":-3,"
      "\"xᵥ\":" +
      *decoded->xv + ",\"Aα\":\"\",\"note\":\"hello\",\"Yᵤ\":12345,\"Yᵥ\":null,\"P\":7," +
      "\"pW\":\"cGFzcw==\",\"Xᵤ\":" + *decoded->xu + ",\"Uᵤ\":1,\"ROLE\":0}";

  // Both use one fixed secret, so a difference in key or message could only come from the text
  // they absorbed.
  KeyExchange plain = create("7777-lima-oscar-papa", 1, secret),
              other = create("7777-lima-oscar-papa", 1, secret);
  ASSERT_TRUE(plain.Absorb(initiator.Message()));
  auto result = other.Absorb(varied);
  ASSERT_TRUE(result) << result.error().Message();
  EXPECT_EQ(other.Key(), plain.Key());
  EXPECT_EQ(other.Message(), plain.Message());
}

TEST(KeyExchange, RefusesValuesOfTheWrongTypeAndBrokenDocuments) {
  // These members are valid and stand before the one under test, so a refusal is due to that one.
  // Where it names Role or a coordinate of X again, the repeat is checked too. Members without a
  // use in the exchange, such as Zᵥ or K, must have the right type as well.
  const std::string valid = R"("Xᵤ":5,"Xᵥ":12)";
  const std::string members[] = {
      R"("Xᵤ":"5")",
      R"("Xᵥ":12.0)",
      R"("Xᵤ":5e0)",
      R"("Xᵤ":05)",
      R"("Xᵤ":-)",
      R"("Xᵥ":true)",
      R"("Role":"0")",
      R"("Role":0.5)",
      R"("Role":false)",
      R"("Role":99999999999999999999)",
      R"("Uᵤ":[1])",
      R"("P":{})",
      R"("Zᵥ":"5")",
      R"("Pw":12)",
      R"("Pw":"not base64!")",
      R"("K":"abc")",
      R"("Aα":[])",
      R"("Yᵤ":nul)",
      "\"Xᵤ\":" + std::string(1100, '7'),
  };
  for (const std::string& m : members) {
    KeyExchange responder = create("phrase", 1);
    auto result = responder.Absorb("{\"Role\":0," + valid + "," + m + "}");
    ASSERT_FALSE(result) << m;
    EXPECT_TRUE(result.error().Message().starts_with("invalid handshake message: "))
        << m << ": " << result.error().Message();
  }
  // None of these is exactly one complete JSON object: they are empty, of another type, cut short,
  // or followed by more text.
  const char* documents[] = {"",  "null",         "[]",    "42",           "\"text\"",
                             "{", "{\"Role\":0,", "{} {}", "{\"Role\":0}x"};
  for (const char* d : documents) {
    KeyExchange responder = create("phrase", 1);
    auto result = responder.Absorb(d);
    ASSERT_FALSE(result) << d;
    EXPECT_TRUE(result.error().Message().starts_with("invalid handshake message: "))
        << d << ": " << result.error().Message();
  }
}

TEST(KeyExchange, TakesCoordinatesModuloPAndEchoesThemAsReceived) {
  num shifted;
  BN_add(shifted.get(), num(P_DEC).get(), num("5").get());
  std::string message = "{\"Role\":0,\"Xᵤ\":" + shifted.dec() + ",\"Xᵥ\":-" + num(P_DEC).dec() + "}";
  // (p + 5, -p) has the residues (5, 0), off the curve; (p + 5, 12 - p) is G.
  KeyExchange off = create("phrase", 1);
  EXPECT_FALSE(off.Absorb(message));
  num y;
  // 12 - p is negative, so its text carries a minus sign. The curve check sees the residue 12, but
  // the reply must repeat the digits as they came, not the residue.
  BN_sub(y.get(), num("12").get(), num(P_DEC).get());
  message = "{\"Role\":0,\"Xᵤ\":" + shifted.dec() + ",\"Xᵥ\":" + y.dec() + "}";
  KeyExchange responder = create("phrase", 1);
  ASSERT_TRUE(responder.Absorb(message));
  EXPECT_NE(responder.Message().find("\"Xᵤ\":" + shifted.dec() + ",\"Xᵥ\":" + y.dec() + ","),
            std::string::npos);
}

TEST(KeyExchange, MessagesNeverCarryThePassword) {
  const std::string password = "5309-quartz-meadow-lantern";
  KeyExchange initiator = create(password, 0), responder = create(password, 1);
  ASSERT_TRUE(responder.Absorb(initiator.Message()));
  ASSERT_TRUE(initiator.Absorb(responder.Message()));
  // The password is looked for as a whole, by one of its words, and as the decimal number its
  // bytes form. That number is the scalar of the exchange, and the messages write their numbers in
  // decimal.
  for (const std::string& message : {initiator.Message(), responder.Message()}) {
    EXPECT_EQ(message.find(password), std::string::npos);
    EXPECT_EQ(message.find("quartz"), std::string::npos);
    EXPECT_EQ(message.find(num::fromBytes(password).dec()), std::string::npos);
  }
}

}  // namespace
}  // namespace nubix::wire
