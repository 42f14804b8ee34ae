// Auxiliary layer: named metatables, userdata checks, metafields, the
// generic to-text conversion and the file and process results.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "api/api_fixture.h"

using AuxMetaTest = ApiTest;

// Both calls push the metatable they find or make, so two calls leave two values to compare. The
// result tells a new table (1) from one already registered under that name (0).
TEST_F(AuxMetaTest, NamedMetatables) {
  EXPECT_EQ(kezaux_makemetatable(T, "Point"), 1);
  EXPECT_EQ(kezaux_makemetatable(T, "Point"), 0);
  ASSERT_EQ(kez_topindex(T), 2);
  EXPECT_TRUE(kez_rawequal(T, 1, 2)) << "the second call returns the same table";
  kez_getnamedfield(T, KEZ_REGISTRY_INDEX, "Point");
  EXPECT_TRUE(kez_rawequal(T, 1, -1)) << "stored in the registry under its name";
  kez_settopindex(T, 0);
  kezaux_makemetatable(T, "Other");
  kez_settopindex(T, 0);

  // The positions noted at the right are the indices in the case table, so a value pushed in
  // between would shift the cases. Setting the named metatable works on the top of the stack,
  // hence it follows directly after the userdata it is meant for.
  void *point = kez_makeuserdata(T, 16);  // 1
  kezaux_setnamedmetatable(T, "Point");
  void *other = kez_makeuserdata(T, 16);  // 2
  kezaux_setnamedmetatable(T, "Other");
  kez_makeuserdata(T, 16);                // 3: no metatable
  // This is the address of the Point block again, but as a light userdata. The expected null shows
  // that the metatable decides the match and not the address.
  kez_pushlightuserdata(T, point);        // 4
  kez_pushnumber(T, 1);                   // 5
  EXPECT_EQ(kez_topindex(T), 5);
  struct Case {
    int index;
    void *expected;
  } cases[] = {{1, point}, {2, nullptr}, {3, nullptr}, {4, nullptr}, {5, nullptr}, {9, nullptr}};
  // Index 9 lies above the top of 5, so it checks that an empty position gives null instead of an
  // error.
  for (const Case &c : cases) {
    EXPECT_EQ(kezaux_testuserdata(T, c.index, "Point"), c.expected) << c.index;
    EXPECT_EQ(kez_topindex(T), 5) << c.index << ": the test leaves the stack as it was";
  }
  EXPECT_EQ(kezaux_testuserdata(T, 2, "Other"), other);
  EXPECT_EQ(kezaux_testuserdata(T, 1, "Missing"), nullptr);
}

namespace {
// Hands the checked block back as a light userdata, so that the test can compare its address. On a
// mismatch kezaux_checkuserdata raises an error and the push is not reached.
int check_point(KezThread *T) {
  kez_pushlightuserdata(T, kezaux_checkuserdata(T, 1, "Point"));
  return 1;
}
}  // namespace

TEST_F(AuxMetaTest, CheckUserdata) {
  kezaux_makemetatable(T, "Point");
  kez_pop(T, 1);
  global_function("cp", check_point);
  void *block = kez_makeuserdata(T, 8);
  kezaux_setnamedmetatable(T, "Point");
  // The global keeps the userdata reachable, so the address held in block stays valid until the
  // comparison.
  kez_writeglobal(T, "p");
  kez_makeuserdata(T, 8);
  kez_writeglobal(T, "plain");
  ok("return cp(p)", 1);
  EXPECT_EQ(kez_touserdata(T, -1), block);
  // A plain userdata is reported by its basic type and a missing argument as "no value", so the
  // two refusals can be told apart.
  EXPECT_EQ(error_of("cp(plain)"), "t:1: bad argument #1 to 'cp' (Point expected, got userdata)");
  EXPECT_EQ(error_of("cp()"), "t:1: bad argument #1 to 'cp' (Point expected, got no value)");
}

TEST_F(AuxMetaTest, MetafieldsAndTheirCalls) {
  ok("local mt = {__name = 'N', __tostring = function(v) return 'T(' .. v.x .. ')' end}\n"
     "local v = {x = 5}\n"
     "return v, mt",
     2);
  // Takes mt from the top and attaches it to v. That leaves v alone at index 1, which the later
  // count of 1 relies on.
  kez_setmetatable(T, 1);
  EXPECT_EQ(kezaux_getmetaentry(T, 1, "__name"), 1);
  EXPECT_EQ(text(-1), "N");
  kez_pop(T, 1);
  EXPECT_EQ(kezaux_getmetaentry(T, 1, "__absent"), 0);
  EXPECT_EQ(kez_topindex(T), 1) << "nothing pushed for an absent field";
  kez_pushnumber(T, 3);
  EXPECT_EQ(kezaux_getmetaentry(T, -1, "__name"), 0) << "a number has no metatable";
  kez_pop(T, 1);

  // The metamethod receives v itself, so 'T(' .. 5 .. ')' becomes "T(5)" and is left as one pushed
  // value.
  EXPECT_EQ(kezaux_callmetamethod(T, 1, "__tostring"), 1);
  EXPECT_EQ(text(-1), "T(5)");
  kez_pop(T, 1);
  // The nil becomes index 2 above v. Both failing calls below must push nothing, which the final
  // count of 2 confirms.
  kez_pushnil(T);
  EXPECT_EQ(kezaux_callmetamethod(T, 1, "__absent"), 0);
  EXPECT_EQ(kezaux_callmetamethod(T, -1, "__tostring"), 0) << "relative index on nil";
  EXPECT_EQ(kez_topindex(T), 2);
}

TEST_F(AuxMetaTest, ToStringOfEveryKind) {
  kez_pushnil(T);                 // 1
  kez_pushboolean(T, 1);          // 2
  kez_pushboolean(T, 0);          // 3
  kez_pushnumber(T, 10);          // 4
  kez_pushstring(T, "text");      // 5
  kez_maketable(T, 0, 0);         // 6
  kez_maketable(T, 0, 0);         // 7: __tostring gives a number
  // The metatable is built above its table: setting the field takes the function, and setting the
  // metatable takes the metatable. The group adds one value in all, so the numbering of the
  // indices holds.
  kez_maketable(T, 0, 0);
  ok("return function() return 42 end", 1);
  kez_setnamedfield(T, -2, "__tostring");
  kez_setmetatable(T, -2);
  kez_maketable(T, 0, 0);         // 8: __tostring gives a table
  kez_maketable(T, 0, 0);
  ok("return function() return {} end", 1);
  kez_setnamedfield(T, -2, "__tostring");
  kez_setmetatable(T, -2);
  ASSERT_EQ(kez_topindex(T), 8);

  char table_text[64];
  // The text of a plain table contains its address, which differs between runs, so the expected
  // string is made from the same pointer.
  std::snprintf(table_text, sizeof table_text, "table: %p", kez_toaddress(T, 6));
  struct Case {
    int index;
    const char *expected;
  } cases[] = {{1, "nil"}, {2, "true"}, {3, "false"}, {4, "10"},
               {5, "text"}, {6, table_text}, {7, "42"}};
  for (const Case &c : cases) {
    size_t length = 0;
    const char *s = kezaux_tostring(T, c.index, &length);
    ASSERT_NE(s, nullptr) << c.index;
    EXPECT_EQ(std::string(s, length), c.expected) << c.index;
    EXPECT_EQ(kez_topindex(T), 9) << c.index << ": one text pushed";
    kez_pop(T, 1);
  }
  EXPECT_EQ(kez_type(T, 4), KEZ_TYPE_NUMBER) << "the value itself is not converted";
  // The length pointer may be null. A __tostring that returns a table gives a null text here
  // rather than an error.
  EXPECT_EQ(kezaux_tostring(T, 8, nullptr), nullptr) << "a table from __tostring has no text";
  EXPECT_EQ(kez_type(T, -1), KEZ_TYPE_TABLE);
}

TEST_F(AuxMetaTest, LengthOf) {
  kez_pushstring(T, "abc");
  EXPECT_EQ(kezaux_lengthof(T, 1), 3);
  EXPECT_EQ(kez_topindex(T), 1);
  ok("return {1, 2, 3, 4}", 1);
  EXPECT_EQ(kezaux_lengthof(T, -1), 4);
  // The length error needs a protected call around it, so the steps run as a native function
  // through call_native, which returns the status.
  auto bad_length = [](KezThread *T) {
    kez_maketable(T, 0, 0);
    kez_maketable(T, 0, 0);
    kez_pushstring(T, "__len");
    kez_pushnativefunction(T, [](KezThread *T) {
      kez_pushstring(T, "long");
      return 1;
    });
    // The key and the value lie on top, which puts the metatable at -3. Once both are stored, the
    // object is at -2.
    kez_rawset(T, -3);
    kez_setmetatable(T, -2);
    return kezaux_lengthof(T, -1);
  };
  EXPECT_EQ(call_native(bad_length), KEZ_STATUS_RUNTIME_ERROR);
  EXPECT_EQ(text(-1), "object length is not a number");
}

TEST_F(AuxMetaTest, FileAndExitStatus) {
  EXPECT_EQ(kezaux_pushfilestatus(T, 1, "f"), 1);
  EXPECT_TRUE(kez_toboolean(T, -1));
  kez_settopindex(T, 0);

  // The failure path reads errno, so it is set directly before the call. The three results are
  // nil, the message and the error number.
  errno = ENOENT;
  EXPECT_EQ(kezaux_pushfilestatus(T, 0, "some/file"), 3);
  EXPECT_TRUE(kez_isnil(T, 1));
  EXPECT_EQ(text(2), std::string("some/file: ") + std::strerror(ENOENT));
  EXPECT_EQ(number(3), ENOENT);
  kez_settopindex(T, 0);
  errno = EACCES;
  // Without a name the message is the bare system text, with no "name: " in front.
  EXPECT_EQ(kezaux_pushfilestatus(T, 0, nullptr), 3);
  EXPECT_EQ(text(2), std::strerror(EACCES));
  kez_settopindex(T, 0);

  struct Case {
    int status;
    bool first_true;
  } cases[] = {{0, true}, {3, false}, {256, false}};
  for (const Case &c : cases) {
    // The status comes back as it was given: 256 is reported as 256, not decoded into an exit
    // code.
    EXPECT_EQ(kezaux_pushexitstatus(T, c.status), 3);
    EXPECT_EQ(kez_type(T, 1), c.first_true ? KEZ_TYPE_BOOLEAN : KEZ_TYPE_NIL) << c.status;
    EXPECT_EQ(text(2), "exit");
    EXPECT_EQ(number(3), c.status);
    kez_settopindex(T, 0);
  }
  // A status of -1 means that errno holds the cause. The results then have the form of a failed
  // file operation without a name.
  errno = EINTR;
  EXPECT_EQ(kezaux_pushexitstatus(T, -1), 3);
  EXPECT_TRUE(kez_isnil(T, 1));
  EXPECT_EQ(text(2), std::strerror(EINTR));
  EXPECT_EQ(number(3), EINTR);
}
