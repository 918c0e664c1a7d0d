#include <gtest/gtest.h>

#include <sys/stat.h>

#include "SealedSecret.h"
#include "TempDir.h"

TEST(SealedSecret, RoundTripNeverShowsThePlainTextAndKeyIsPrivate) {
  ScopedHome home;
  std::string sealed = SealSecret("hunter2-password");
  ASSERT_FALSE(sealed.empty());
  EXPECT_EQ(sealed.find("hunter2"), std::string::npos);
  EXPECT_NE(SealSecret("hunter2-password"), sealed);  // fresh nonce every time
  std::string plain;
  ASSERT_TRUE(UnsealSecret(sealed, &plain));
  EXPECT_EQ(plain, "hunter2-password");
  struct stat st;
  ASSERT_EQ(stat(SecretKeyPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(SealedSecret, AlteredForeignOrPlainValuesDoNotUnseal) {
  ScopedHome home;
  std::string sealed = SealSecret("abc");
  std::string altered = sealed;
  altered[altered.size() - 3] = altered[altered.size() - 3] == 'A' ? 'B' : 'A';
  std::string plain = "x";
  EXPECT_FALSE(UnsealSecret(altered, &plain));
  EXPECT_TRUE(plain.empty());
  EXPECT_FALSE(UnsealSecret("abc", &plain));
  EXPECT_FALSE(UnsealSecret("sealed1:!!!", &plain));
  EXPECT_TRUE(UnsealSecret("", &plain));
  EXPECT_EQ(SealSecret(""), "");
  {
    ScopedHome other;  // another user's key
    EXPECT_FALSE(UnsealSecret(sealed, &plain));
  }
}
