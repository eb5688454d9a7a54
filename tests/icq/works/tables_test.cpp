/*
 * Checks the code-to-name tables, the extended status arrays, the reduction of a status word to
 * one primary status and the recognition of avatar image types. The three long tables are held
 * here as text lists, which ParseList turns into rows and ExpectTable compares with the real
 * table, position by position. Two further tests go through the lookup functions, first with the
 * codes the tables contain and then mostly with codes just outside them. The other tests compare
 * fixed inputs with expected results.
 */
#include "icq/works/tables.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

// The published lists, written as they are documented, and parsed back for comparison.
constexpr const char* kCountryList =
    "1 USA; 7 Russia; 20 Egypt; 27 South Africa; 30 Greece; 31 Netherlands; 32 Belgium; "
    "33 France; 34 Spain; 36 Hungary; 39 Italy; 40 Romania; 41 Switzerland; "
    "42 Czech Republic; 43 Austria; 44 United Kingdom; 45 Denmark; 46 Sweden; 47 Norway; "
    "48 Poland; 49 Germany; 51 Peru; 52 Mexico; 53 Cuba; 54 Argentina; 55 Brazil; 56 Chile; "
    "57 Colombia; 58 Venezuela; 60 Malaysia; 61 Australia; 62 Indonesia; 63 Philippines; "
    "64 New Zealand; 65 Singapore; 66 Thailand; 81 Japan; 82 Korea (Republic of); "
    "84 Vietnam; 86 China; 90 Turkey; 91 India; 92 Pakistan; 93 Afghanistan; 94 Sri Lanka; "
    "95 Myanmar; 98 Iran; 101 Anguilla; 102 Antigua; 103 Bahamas; 104 Barbados; 105 Bermuda; "
    "106 British Virgin Islands; 107 Canada; 108 Cayman Islands; 109 Dominica; "
    "110 Dominican Republic; 111 Grenada; 112 Jamaica; 113 Montserrat; 114 Nevis; "
    "115 St. Kitts; 116 St. Vincent and the Grenadines; 117 Trinidad and Tobago; "
    "118 Turks and Caicos Islands; 120 Barbuda; 121 Puerto Rico; 122 Saint Lucia; "
    "123 United States Virgin Islands; 212 Morocco; 213 Algeria; 216 Tunisia; 218 Libya; "
    "220 Gambia; 221 Senegal Republic; 222 Mauritania; 223 Mali; 224 Guinea; "
    "225 Ivory Coast; 226 Burkina Faso; 227 Niger; 228 Togo; 229 Benin; 230 Mauritius; "
    "231 Liberia; 232 Sierra Leone; 233 Ghana; 234 Nigeria; 235 Chad; "
    "236 Central African Republic; 237 Cameroon; 238 Cape Verde Islands; "
    "239 Sao Tome and Principe; 240 Equatorial Guinea; 241 Gabon; 242 Congo; "
    "243 Dem. Rep. of the Congo; 244 Angola; 245 Guinea-Bissau; 246 Diego Garcia; "
    "247 Ascension Island; 248 Seychelle Islands; 249 Sudan; 250 Rwanda; 251 Ethiopia; "
    "252 Somalia; 253 Djibouti; 254 Kenya; 255 Tanzania; 256 Uganda; 257 Burundi; "
    "258 Mozambique; 260 Zambia; 261 Madagascar; 262 Reunion Island; 263 Zimbabwe; "
    "264 Namibia; 265 Malawi; 266 Lesotho; 267 Botswana; 268 Swaziland; 269 Mayotte Island; "
    "290 St. Helena; 291 Eritrea; 297 Aruba; 298 Faeroe Islands; 299 Greenland; "
    "350 Gibraltar; 351 Portugal; 352 Luxembourg; 353 Ireland; 354 Iceland; 355 Albania; "
    "356 Malta; 357 Cyprus; 358 Finland; 359 Bulgaria; 370 Lithuania; 371 Latvia; "
    "372 Estonia; 373 Moldova; 374 Armenia; 375 Belarus; 376 Andorra; 377 Monaco; "
    "378 San Marino; 379 Vatican City; 380 Ukraine; 381 Yugoslavia; 385 Croatia; "
    "386 Slovenia; 387 Bosnia and Herzegovina; "
    "389 F.Y.R.O.M. (Former Yugoslav Republic of Macedonia); 500 Falkland Islands; "
    "501 Belize; 502 Guatemala; 503 El Salvador; 504 Honduras; 505 Nicaragua; "
    "506 Costa Rica; 507 Panama; 508 St. Pierre and Miquelon; 509 Haiti; 590 Guadeloupe; "
    "591 Bolivia; 592 Guyana; 593 Ecuador; 594 French Guiana; 595 Paraguay; 596 Martinique; "
    "597 Suriname; 598 Uruguay; 599 Netherlands Antilles; 670 Saipan Island; 671 Guam; "
    "672 Christmas Island; 673 Brunei; 674 Nauru; 675 Papua New Guinea; 676 Tonga; "
    "677 Solomon Islands; 678 Vanuatu; 679 Fiji Islands; 680 Palau; "
    "681 Wallis and Futuna Islands; 682 Cook Islands; 683 Niue; 684 American Samoa; "
    "685 Western Samoa; 686 Kiribati Republic; 687 New Caledonia; 688 Tuvalu; "
    "689 French Polynesia; 690 Tokelau; 691 Micronesia, Federated States of; "
    "692 Marshall Islands; 705 Kazakhstan; 706 Kyrgyz Republic; 708 Tajikistan; "
    "709 Turkmenistan; 711 Uzbekistan; 800 International Freephone Service; "
    "850 Korea (North); 852 Hong Kong; 853 Macau; 855 Cambodia; 856 Laos; 870 INMARSAT; "
    "871 INMARSAT (Atlantic-East); 872 INMARSAT (Pacific); 873 INMARSAT (Indian); "
    "874 INMARSAT (Atlantic-West); 880 Bangladesh; 886 Taiwan, Republic of China; "
    "960 Maldives; 961 Lebanon; 962 Jordan; 963 Syria; 964 Iraq; 965 Kuwait; "
    "966 Saudi Arabia; 967 Yemen; 968 Oman; 971 United Arab Emirates; 972 Israel; "
    "973 Bahrain; 974 Qatar; 975 Bhutan; 976 Mongolia; 977 Nepal; 994 Azerbaijan; "
    "995 Georgia; 2691 Comoros; 4101 Liechtenstein; 4201 Slovak Republic; "
    "5399 Guantanamo Bay; 5901 French Antilles; 6101 Cocos-Keeling Islands; "
    "6701 Rota Island; 6702 Tinian Island; 6721 Australian Antarctic Territory; "
    "6722 Norfolk Island; 9999 Unknown.";

// The codes run from 1 to 72 without a gap and then jump to 255, so the last row's code can't be
// worked out from its position. 255 is also the largest value that survives the uint8_t cast used
// for LanguageName below.
constexpr const char* kLanguageList =
    "1 Arabic; 2 Bhojpuri; 3 Bulgarian; 4 Burmese; 5 Cantonese; 6 Catalan; 7 Chinese; "
    "8 Croatian; 9 Czech; 10 Danish; 11 Dutch; 12 English; 13 Esperanto; 14 Estonian; "
    "15 Farci; 16 Finnish; 17 French; 18 Gaelic; 19 German; 20 Greek; 21 Hebrew; 22 Hindi; "
    "23 Hungarian; 24 Icelandic; 25 Indonesian; 26 Italian; 27 Japanese; 28 Khmer; "
    "29 Korean; 30 Lao; 31 Latvian; 32 Lithuanian; 33 Malay; 34 Norwegian; 35 Polish; "
    "36 Portuguese; 37 Romanian; 38 Russian; 39 Serbo-Croatian; 40 Slovak; 41 Slovenian; "
    "42 Somali; 43 Spanish; 44 Swahili; 45 Swedish; 46 Tagalog; 47 Tatar; 48 Thai; "
    "49 Turkish; 50 Ukrainian; 51 Urdu; 52 Vietnamese; 53 Yiddish; 54 Yoruba; 55 Afrikaans; "
    "56 Bosnian; 57 Persian; 58 Albanian; 59 Armenian; 60 Punjabi; 61 Chamorro; "
    "62 Mongolian; 63 Mandarin; 64 Taiwanese; 65 Macedonian; 66 Sindhi; 67 Welsh; "
    "68 Azerbaijani; 69 Kurdish; 70 Gujarati; 71 Tamil; 72 Belorussian; 255 Unknown.";

// Some names begin with digits, which works because ParseList cuts an item at its first space:
// "134 60's" gives the code 134 and the name "60's". A name must not contain a semicolon followed
// by a space, since that ends an item.
constexpr const char* kInterestList =
    "100 Art; 101 Cars; 102 Celebrity Fans; 103 Collections; 104 Computers; "
    "105 Culture & Literature; 106 Fitness; 107 Games; 108 Hobbies; "
    "109 ICQ - Providing Help; 110 Internet; 111 Lifestyle; 112 Movies/TV; 113 Music; "
    "114 Outdoor Activities; 115 Parenting; 116 Pets/Animals; 117 Religion; "
    "118 Science/Technology; 119 Skills; 120 Sports; 121 Web Design; "
    "122 Nature and Environment; 123 News & Media; 124 Government; 125 Business & Economy; "
    "126 Mystics; 127 Travel; 128 Astronomy; 129 Space; 130 Clothing; 131 Parties; "
    "132 Women; 133 Social science; 134 60's; 135 70's; 136 80's; 137 50's; "
    "138 Finance and corporate; 139 Entertainment; 140 Consumer electronics; "
    "141 Retail stores; 142 Health and beauty; 143 Media; 144 Household products; "
    "145 Mail order catalog; 146 Business services; 147 Audio and visual; "
    "148 Sporting and athletic; 149 Publishing; 150 Home automation.";

// Row i - 1 describes status i, because index 0 of the real arrays has an empty name and gets no
// row here, so the order of the rows matters. The bytes are written as upper-case pairs with one
// space between them and none at the end. ExtendedStatuses formats the real bytes in just that way
// and compares the strings, so a lower-case digit or an extra space would fail.
const std::pair<const char*, const char*> kXStatusRows[] = {
    {"Angry", "01 D8 D7 EE AC 3B 49 2A A5 8D D3 D8 77 E6 6B 92"},
    {"Taking a bath", "5A 58 1E A1 E5 80 43 0C A0 6F 61 22 98 B7 E4 C7"},
    {"Tired", "83 C9 B7 8E 77 E7 43 78 B2 C5 FB 6C FC C3 5B EC"},
    {"Party", "E6 01 E4 1C 33 73 4B D1 BC 06 81 1D 6C 32 3D 81"},
    {"Drinking beer", "8C 50 DB AE 81 ED 47 86 AC CA 16 CC 32 13 C7 B7"},
    {"Thinking", "3F B0 BD 36 AF 3B 4A 60 9E EF CF 19 0F 6A 5A 7F"},
    {"Eating", "F8 E8 D7 B2 82 C4 41 42 90 F8 10 C6 CE 0A 89 A6"},
    {"Watching TV", "80 53 7D E2 A4 67 4A 76 B3 54 6D FD 07 5F 5E C6"},
    {"Meeting", "F1 8A B5 2E DC 57 49 1D 99 DC 64 44 50 24 57 AF"},
    {"Coffee", "1B 78 AE 31 FA 0B 4D 38 93 D1 99 7E EE AF B2 18"},
    {"Listening to music", "61 BE E0 DD 8B DD 47 5D 8D EE 5F 4B AA CF 19 A7"},
    {"Business", "48 8E 14 89 8A CA 4A 08 82 AA 77 CE 7A 16 52 08"},
    {"Shooting", "10 7A 9A 18 12 32 4D A4 B6 CD 08 79 DB 78 0F 09"},
    {"Having fun", "6F 49 30 98 4F 7C 4A FF A2 76 34 A0 3B CE AE A7"},
    {"On the phone", "12 92 E5 50 1B 64 4F 66 B2 06 B2 9A F3 78 E4 8D"},
    {"Gaming", "D4 A6 11 D0 8F 01 4E C0 92 23 C5 B6 BE C6 CC F0"},
    {"Studying", "60 9D 52 F8 A2 9A 49 A6 B2 A0 25 24 C5 E9 D2 60"},
    {"Shopping", "63 62 73 37 A0 3F 49 FF 80 E5 F7 09 CD E0 A4 EE"},
    {"Feeling sick", "1F 7A 40 71 BF 3B 4E 60 BC 32 4C 57 87 B0 4C F1"},
    {"Sleeping", "78 5E 8C 48 40 D3 4C 65 88 6F 04 CF 3F 3F 43 DF"},
    {"Surfing", "A6 ED 55 7E 6B F7 44 D4 A5 D4 D2 E7 D9 5C E8 1F"},
    {"Browsing", "12 D0 7E 3E F8 85 48 9E 8E 97 A7 2A 65 51 E5 8D"},
    {"Working", "BA 74 DB 3E 9E 24 43 4B 87 B6 2F 6B 8D FE E5 0F"},
    {"Typing", "63 4F 6B D8 AD D2 4A A1 AA B9 11 5B C2 6D 05 A1"},
    {"Picnic", "2C E0 E4 E5 7C 64 43 70 9C 3A 7A 1C E8 78 A7 DC"},
    {"Cooking", "10 11 17 C9 A3 B0 40 F9 81 AC 49 E1 59 FB D5 D4"},
    {"Smoking", "16 0C 60 BB DD 44 43 F3 91 40 05 0F 00 E6 C0 09"},
    {"Im high", "64 43 C6 AF 22 60 45 17 B5 8C D7 DF 8E 29 03 52"},
    {"On WC", "16 F5 B7 6F A9 D2 40 35 8C C5 C0 84 70 3C 98 FA"},
    {"To be or not to be", "63 14 36 FF 3F 8A 40 D0 A5 CB 7B 66 E0 51 B3 64"},
    {"Watching pro7 on TV", "B7 08 67 F5 38 25 43 27 A1 FF CF 4C C1 93 97 97"},
    {"Love", "DD CF 0E A9 71 95 40 48 A9 C6 41 32 06 D6 F2 80"},
    {"RuSearch", "D4 E2 B0 BA 33 4E 4F A5 98 D0 11 7D BF 4D 3C C8"},
    {"RuLove", "CD 56 43 A2 C9 4C 47 24 B5 2C DC 01 24 A1 D0 CD"},
    {"RuJournal", "00 72 D9 08 4A D1 43 DD 91 99 6F 02 69 66 02 6F"},
};

// Splits "code name; code name." into rows, kept in their written order. For "1 USA; 7 Russia."
// the final dot is dropped, the first search finds the separator at 5, the item "1 USA" becomes
// {1, "USA"}, and the next search starts at 7. An empty list gives no rows. The parameter is a
// copy, so it can be shortened here.
std::vector<std::pair<uint16_t, std::string>> ParseList(std::string list) {
  // Dots inside names, as in "St. Kitts", must stay, so just the one that closes the list is
  // removed. Left in place, it would turn the last country into "Unknown." and the comparison
  // would fail.
  if (!list.empty() && list.back() == '.') list.pop_back();
  std::vector<std::pair<uint16_t, std::string>> rows;
  size_t pos = 0;
  while (pos < list.size()) {
    size_t end = list.find("; ", pos);
    // The last item has no separator after it and runs to the end of the text. Position end + 2
    // then lies past the end, which stops the loop.
    if (end == std::string::npos) end = list.size();
    const std::string item = list.substr(pos, end - pos);
    const size_t space = item.find(' ');
    // std::stoi throws when an item does not start with a number, so a badly typed list fails the
    // test instead of yielding a wrong row. The cast to uint16_t loses nothing, as the largest
    // code in the lists is 9999.
    rows.emplace_back(static_cast<uint16_t>(std::stoi(item.substr(0, space))),
                      item.substr(space + 1));
    pos = end + 2;
  }
  return rows;
}

// Requires the same rows in the same order, not just the same set. The count is checked with
// ASSERT_EQ because the loop indexes the table by the expected rows and would read past a shorter
// table. A failed ASSERT_EQ leaves this helper alone, so the caller goes on to compare its
// remaining tables.
void ExpectTable(TCodeNameTable table, const std::vector<std::pair<uint16_t, std::string>>& rows) {
  ASSERT_EQ(table.Count, rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].second);
    EXPECT_EQ(table.Rows[i].Code, rows[i].first);
    EXPECT_EQ(std::string(table.Rows[i].Name), rows[i].second);
  }
}

TEST(Tables, CodeNameTablesMatchTheDocumentedLists) {
  ExpectTable(CountryTable(), ParseList(kCountryList));
  ExpectTable(LanguageTable(), ParseList(kLanguageList));
  ExpectTable(InterestTable(), ParseList(kInterestList));
  // The short tables are spelled out as rows, with no parsing in between. Occupation codes run
  // from 1 to 17 without a gap.
  ExpectTable(OccupationTable(), {{1, "Academic"},
                                  {2, "Administrative"},
                                  {3, "Art/Entertainment"},
                                  {4, "College Student"},
                                  {5, "Computers"},
                                  {6, "Community & Social"},
                                  {7, "Education"},
                                  {8, "Engineering"},
                                  {9, "Financial Services"},
                                  {10, "Government"},
                                  {11, "High School Student"},
                                  {12, "Home"},
                                  {13, "ICQ - Providing Help"},
                                  {14, "Law"},
                                  {15, "Managerial"},
                                  {16, "Manufacturing"},
                                  {17, "Medical/Health"}});
  // The past and affiliation tables both end with a row "Other" set apart from the numbered run:
  // 306 is followed by 399 here, and 218 by 299 below. Both gaps are probed in
  // UnknownCodesGiveEmptyText.
  ExpectTable(PastTable(), {{300, "Elementary School"},
                            {301, "High School"},
                            {302, "College"},
                            {303, "University"},
                            {304, "Military"},
                            {305, "Past Work Place"},
                            {306, "Past Organization"},
                            {399, "Other"}});
  ExpectTable(AffiliationTable(), {{200, "Alumni Org."},
                                   {201, "Charity Org."},
                                   {202, "Club/Social Org."},
                                   {203, "Community Org."},
                                   {204, "Cultural Org."},
                                   {205, "Fan Clubs"},
                                   {206, "Fraternity/Sorority"},
                                   {207, "Hobbyists Org."},
                                   {208, "International Org."},
                                   {209, "Nature and Environment Org."},
                                   {210, "Professional Org."},
                                   {211, "Scientific/Technical Org."},
                                   {212, "Self Improvement Group"},
                                   {213, "Spiritual/Religious Org."},
                                   {214, "Sports Org."},
                                   {215, "Support Org."},
                                   {216, "Trade and Business Org."},
                                   {217, "Union"},
                                   {218, "Volunteer Org."},
                                   {299, "Other"}});
}

// Ties the lookup functions to the tables: a code read from a row must lead back to that row's
// name. The expected names come from the tables themselves, so this test proves the search, while
// the comparison with the lists above proves the content.
TEST(Tables, EveryRowIsFoundByItsCode) {
  struct Lookup {
    const char* name;
    TCodeNameTable table;
    std::string (*find)(uint16_t);
  };
  const Lookup lookups[] = {
      {"country", CountryTable(), CountryName},
      {"language", LanguageTable(),
       [](uint16_t c) { return LanguageName(static_cast<uint8_t>(c)); }},
      {"occupation", OccupationTable(), OccupationName},
      {"interest", InterestTable(), InterestName},
      {"past", PastTable(), PastName},
      {"affiliation", AffiliationTable(), AffiliationName},
  };
  for (const Lookup& l : lookups) {
    SCOPED_TRACE(l.name);
    // A fresh set for each table, since codes need to be unique within one table only.
    // insert().second is false for a code already seen; with two rows of one code, a lookup by
    // code could return just one of the names.
    std::set<uint16_t> codes;
    for (size_t i = 0; i < l.table.Count; ++i) {
      EXPECT_TRUE(codes.insert(l.table.Rows[i].Code).second)
          << "duplicate " << l.table.Rows[i].Code;
      EXPECT_EQ(l.find(l.table.Rows[i].Code), l.table.Rows[i].Name);
    }
  }
}

// A code without a row gives empty text, never a neighbour's name. The probes sit next to the ends
// of the runs, such as 99 and 151 around the interests 100 to 150, in gaps such as 8 between
// Russia (7) and Egypt (20), and at the limits 0 and 65535. "Unknown" for country 9999 and
// language 255 is the name in a real row, not a fallback.
TEST(Tables, UnknownCodesGiveEmptyText) {
  EXPECT_EQ(CountryName(7), "Russia");
  EXPECT_EQ(CountryName(9999), "Unknown");
  EXPECT_EQ(CountryName(8), "");
  EXPECT_EQ(CountryName(0), "");
  EXPECT_EQ(CountryName(65535), "");
  EXPECT_EQ(LanguageName(255), "Unknown");
  EXPECT_EQ(LanguageName(0), "");
  EXPECT_EQ(LanguageName(73), "");
  EXPECT_EQ(OccupationName(0), "");
  EXPECT_EQ(OccupationName(1), "Academic");
  EXPECT_EQ(OccupationName(17), "Medical/Health");
  EXPECT_EQ(OccupationName(18), "");
  EXPECT_EQ(OccupationName(65535), "");
  EXPECT_EQ(InterestName(99), "");
  EXPECT_EQ(InterestName(100), "Art");
  EXPECT_EQ(InterestName(150), "Home automation");
  EXPECT_EQ(InterestName(151), "");
  EXPECT_EQ(PastName(307), "");
  EXPECT_EQ(AffiliationName(219), "");
}

TEST(Tables, ExtendedStatuses) {
  // kXStatusCount leaves out index 0, so the arrays are read from 0 up to and including
  // kXStatusCount. The sizes must agree before the loop starts, because it reads kXStatusRows[i -
  // 1] for each i.
  ASSERT_EQ(std::size(kXStatusRows), static_cast<size_t>(kXStatusCount));
  EXPECT_STREQ(XStatusNames[0], "");
  for (uint8_t b : XStatusCapabilities[0]) EXPECT_EQ(b, 0);
  std::set<std::string> guids;
  for (int i = 1; i <= kXStatusCount; ++i) {
    SCOPED_TRACE(i);
    EXPECT_STREQ(XStatusNames[i], kXStatusRows[i - 1].first);
    // Fifteen bytes take two digits and a space, and the last takes two digits and the terminating
    // zero: 15 * 3 + 3 = 48. Each snprintf may write 4 characters, terminator included, and the
    // next call overwrites that terminator. The last call omits the space, so its terminator lands
    // on index 47, the end of the array.
    char hex[16 * 3];
    for (int k = 0; k < 16; ++k) {
      std::snprintf(hex + 3 * k, 4, k == 15 ? "%02X" : "%02X ", XStatusCapabilities[i][k]);
    }
    EXPECT_STREQ(hex, kXStatusRows[i - 1].second);
    // No two statuses may share an identifier, or a received one could not be matched to a single
    // status.
    EXPECT_TRUE(guids.insert(hex).second);
  }
}

// Several flags can be set at once, and the cases fix which one wins. 0x11 and 0x01 win over 0x100
// (0x111 gives 0x11, 0x101 gives 0x01), but 0x100 wins over 0x20 (0x120 gives 0x100). A lone 0x04
// is reported as 0x05 and a lone 0x10 as 0x11. The upper half does not affect the result in
// 0x10000100 or 0x10080000.
TEST(Tables, StatusToPrimary) {
  struct Case {
    uint32_t status;
    // Signed, because the status 0xFFFFFFFF maps to -1. Just that full value does so: 0xFFFFFFFE,
    // one bit away, is treated as a set of flags and gives 0x11.
    int32_t primary;
  };
  const Case cases[] = {
      {0x00000000, 0},     {0x00000013, 0x13}, {0x00000111, 0x11}, {0x00000101, 0x01},
      {0x10000100, 0x100}, {0x00000004, 0x05}, {0xFFFFFFFF, -1},   {0x00000011, 0x11},
      {0x00000005, 0x05},  {0x00000010, 0x11}, {0x00000001, 0x01}, {0x00000020, 0x20},
      {0x00000120, 0x100}, {0x10080000, 0},    {0xFFFFFFFE, 0x11}, {0x10000020, 0x20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.status);
    EXPECT_EQ(StatusToPrimary(c.status), c.primary);
  }
}

// The kind is read from the first bytes, with letters matched in either case. "PNG" must stand at
// the second byte and the byte before it may be anything, so "xpnG" passes and "PNG." does not.
// The shortest input accepted here is four bytes for PNG and GIF, three for JPEG and two for BMP;
// anything cut shorter is unknown and has an empty extension.
TEST(Tables, AvatarKinds) {
  struct Case {
    std::string data;
    TAvatarKind kind;
    const char* ext;
  };
  const Case cases[] = {
      {"\x89PNG\r\n", AVATAR_PNG, ".png"},
      {"xpnG", AVATAR_PNG, ".png"},
      {"GIF89a", AVATAR_GIF, ".gif"},
      {"gif8", AVATAR_GIF, ".gif"},
      {"\xFF\xD8\xFF\xE0", AVATAR_JPG, ".jpg"},
      {"\xFF\xD8\xFF", AVATAR_JPG, ".jpg"},
      {"BM\x36\x00", AVATAR_BMP, ".bmp"},
      {"bm", AVATAR_BMP, ".bmp"},
      {"<?XML version", AVATAR_XML, ".xml"},
      {"", AVATAR_UNKNOWN, ""},
      {"\xFF\xD8", AVATAR_UNKNOWN, ""},
      {"GIF", AVATAR_UNKNOWN, ""},
      {"xPN", AVATAR_UNKNOWN, ""},
      {"PNG.", AVATAR_UNKNOWN, ""},
      {"B", AVATAR_UNKNOWN, ""},
      {"<?xm", AVATAR_UNKNOWN, ""},
      {std::string("\0PNG", 4), AVATAR_PNG, ".png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    EXPECT_EQ(AvatarImageKind(c.data), c.kind);
    // The extension is asked for from the same bytes, not from the kind, so this checks that the
    // two functions agree.
    EXPECT_EQ(AvatarExtension(c.data), c.ext);
  }
}

}  // namespace
