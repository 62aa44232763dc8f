// Feature negotiation and national tables as the connection and the code-set
// state see them.
#include <cstdlib>
#include <cstring>

#include "fs_fixture.h"
#include "kcs.h"
#include "names/name_nls.h"
#include "nls.h"
#include "request/site_features.h"
#include "site/site_attr.h"

namespace {

// Sends requests through client_call and compares both the replies and the global code-set state.
// Each test starts with tables 8859 and pc437 loaded, and TearDown releases whichever tables are
// current by then.
class SiteAttr : public FsFixture {
 protected:
  void SetUp() override {
    FsFixture::SetUp();
    setenv("KCSPATH", KCS_BUILD_DIR, 1);
    unix_table = kcs_get_table("8859", KCS_BUILD_DIR);
    dos_table = kcs_get_table("pc437", KCS_BUILD_DIR);
    ASSERT_NE(unix_table, nullptr);
    ASSERT_NE(dos_table, nullptr);
    // install_dos_table decides by this name whether a load is needed, so it has to match the
    // table put in by hand.
    snprintf(dos_table_name, sizeof dos_table_name, "pc437");
    set_nls_client(NLS_CLIENT_DOS);
    nls_forget_direction();
  }
  void TearDown() override {
    nls_forget_direction();
    for (kcsTable **t : {&unix_table, &dos_table}) {
      kcs_release_table(*t);
      *t = nullptr;
    }
    FsFixture::TearDown();
  }
  client_reply site_attr(const char *features) {
    client_request r;
    r.req = REQ_GET_SITE_ATTR;
    r.text = features;
    return client_call(r);
  }
  client_reply nls_info(uint16_t country_code, uint16_t page, uint16_t wanted) {
    client_request r;
    r.req = REQ_DOS_NLS_INFO;
    r.b_cnt = wanted;
    // Low bytes first, as read_u16 takes them: country 49 and page 850 become 0x31 0x00 0x52 0x03.
    const char text[4] = {static_cast<char>(country_code), static_cast<char>(country_code >> 8),
                          static_cast<char>(page), static_cast<char>(page >> 8)};
    r.text.assign(text, 4);
    return client_call(r);
  }
};

std::string text_of(const client_reply &rep) {
  // Going through c_str() ends the string at the first NUL, so the reply's terminator does not
  // enter the comparison.
  return std::string(rep.text.begin(), rep.text.end()).c_str();
}

TEST_F(SiteAttr, ClientListSetsTheFeatureWordAndTheVersionOnce) {
  EXPECT_EQ(bridge_ver_flags, QPX_FEAT_FAST_LSEEK);
  client_reply rep = site_attr("FAST_FIND,WIN4=,QPX=5.1.0,MAXRWSIZE=0x2000,PID_TABLE=1");
  EXPECT_EQ(rep.hdr.res, RESP_SUCCESS);
  EXPECT_EQ(text_of(rep),
            "F=1,QPX=6.2.0,KCSTBL=8859,EMFIRST=1.0,FAST_FIND=1.0,WIN4=1.0,MAXRWSIZE=8192");
  // The list replaces the word instead of adding to it: the FAST_LSEEK flag from before is gone.
  EXPECT_EQ(bridge_ver_flags, QPX_FEAT_FAST_FIND | QPX_FEAT_WIN4);
  const uint16_t *v = standin_conn()->client_version;
  EXPECT_EQ(v[0] * 10000 + v[1] * 100 + v[2], 50100);
  EXPECT_EQ(standin_conn()->next.text_size, 8192u);

  EXPECT_TRUE(has_site_feature("WIN4", nullptr));
  EXPECT_TRUE(has_site_feature("QPX", "5.1.0"));
  // Values are compared whole, and so are the names below: neither 5.1 nor WIN matches by being a
  // prefix.
  EXPECT_FALSE(has_site_feature("QPX", "5.1"));
  EXPECT_STREQ(get_site_feature("QPX"), "5.1.0");
  EXPECT_EQ(get_site_feature("WIN"), nullptr);
  EXPECT_EQ(get_site_feature("FAST"), nullptr);

  // The next list replaces the features; the version stays.
  rep = site_attr("QPX=7.0.0,WIN=1.0");
  EXPECT_EQ(bridge_ver_flags, 0);
  // v points into the connection, so it shows the version as it stands after the second list.
  EXPECT_EQ(v[0], 5);
  EXPECT_FALSE(has_site_feature("FAST_FIND", nullptr));
}

TEST_F(SiteAttr, CodePageTableIsLoadedOnceAndGivesItsUpperCase) {
  kcsTable *before = dos_table;
  client_reply rep = nls_info(49, 850, 128);
  ASSERT_EQ(rep.hdr.res, RESP_SUCCESS);
  EXPECT_STREQ(dos_table_name, "pc850");
  EXPECT_NE(dos_table, before);
  EXPECT_EQ(country, 49);
  ASSERT_EQ(rep.text.size(), 128u);
  EXPECT_EQ(rep.text[0x83 - 0x80], 0xB6);  // a circumflex: upper case only in 850
  EXPECT_EQ(rep.text[0x87 - 0x80], 0x80);

  kcsTable *loaded = dos_table;
  rep = nls_info(49, 850, 2);
  EXPECT_EQ(dos_table, loaded);
  EXPECT_EQ(rep.hdr.t_cnt, 2);
  // Index 1 is character 0x81, whose upper case in page 850 is 0x9A.
  EXPECT_EQ(rep.text[1], 0x9A);

  // A table that does not exist leaves the loaded one in place.
  EXPECT_EQ(nls_info(1, 999, 1).hdr.res, 255);
  EXPECT_EQ(dos_table, loaded);
  // Page 999 passes the range check and fails in loading; 1000 is refused before any load.
  EXPECT_EQ(nls_info(1, 1000, 1).hdr.res, RESP_FORMAT_INVALID);
}

}  // namespace
