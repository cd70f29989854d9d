// The parts of the database layer that need no database: parameter markers and URIs.

#include "Storage/DatabaseURI.h"
#include "Storage/Placeholders.h"

#include <gtest/gtest.h>

using namespace Corvel3D;

TEST(Placeholders, QuestionMarksAreNumberedOutsideLiteralsAndComments) {
  struct tCase {
    const char* m_pszIn;
    const char* m_pszOut;
    int m_iHighest;
  };
  const tCase cases[] = {
      {"SELECT 1", "SELECT 1", 0},
      {"SELECT ?, ?", "SELECT $1, $2", 2},
      {"SELECT '?', \"?\", ? -- ?\n", "SELECT '?', \"?\", $1 -- ?\n", 1},
      {"SELECT 'it''s ?', ?", "SELECT 'it''s ?', $1", 1},
      {"SELECT E'\\' ?', ?", "SELECT E'\\' ?', $1", 1},
      {"SELECT $$ ? $$, $tag$ ?'$ $tag$, ?", "SELECT $$ ? $$, $tag$ ?'$ $tag$, $1", 1},
      {"SELECT /* ? /* ? */ ? */ ?", "SELECT /* ? /* ? */ ? */ $1", 1},
      // Numbered markers already: "?" is the jsonb operator there and stays.
      {"SELECT data ? 'key' FROM t WHERE id = $1", "SELECT data ? 'key' FROM t WHERE id = $1", 1},
      {"SELECT $2, $1", "SELECT $2, $1", 2},
      // An unterminated literal swallows the rest rather than numbering inside it.
      {"SELECT 'open ?", "SELECT 'open ?", 0},
  };
  for (const tCase& test : cases) {
    int highest = -1;
    EXPECT_EQ(NumberPlaceholders(test.m_pszIn, &highest), test.m_pszOut) << test.m_pszIn;
    EXPECT_EQ(highest, test.m_iHighest) << test.m_pszIn;
  }
}

TEST(DatabaseURI, SQLiteNamesStayInsideTheFolderAndPostgreSQLStringsAreChecked) {
  struct tCase {
    std::string m_URI;
    bool m_bAccepted;
    bool m_bSQLite;
    std::string m_Target;
  };
  const tCase cases[] = {
      {"sqlite:players", true, true, "players.db"},
      {"sqlite:game-2.v1", true, true, "game-2.v1.db"},
      {"sqlite:../escape", false, false, ""},
      {"sqlite:a/b", false, false, ""},
      {"sqlite:a\\b", false, false, ""},
      {"sqlite:", false, false, ""},
      {"sqlite:.hidden", false, false, ""},
      {"sqlite:a..b", false, false, ""},
      {std::string("sqlite:a\0b", 10), false, false, ""},
      {"sqlite:" + std::string(65, 'a'), false, false, ""},
      {"postgresql://user:pass@db.example:5432/game", true, false, "postgresql://user:pass@db.example:5432/game"},
      {"postgres://db.example/game", true, false, "postgres://db.example/game"},
      {"host=db.example dbname=game", true, false, "host=db.example dbname=game"},
      {"host=db.example bogus=1", false, false, ""},
      {"mysql://db.example/game", false, false, ""},
      {"players.db", false, false, ""},
  };
  for (const tCase& test : cases) {
    tDatabaseURI uri;
    std::string error;
    const bool bAccepted = ParseDatabaseURI(test.m_URI, uri, error);
    EXPECT_EQ(bAccepted, test.m_bAccepted) << test.m_URI << ": " << error;
    if (bAccepted) {
      EXPECT_EQ(uri.m_bSQLite, test.m_bSQLite) << test.m_URI;
      EXPECT_EQ(uri.m_Target, test.m_Target) << test.m_URI;
    } else
      EXPECT_FALSE(error.empty()) << test.m_URI;
  }

  // The reason never repeats the text, which may hold a password.
  tDatabaseURI uri;
  std::string error;
  EXPECT_FALSE(ParseDatabaseURI("postgresql://user:s3cret@db.example/game?bogus=1", uri, error));
  EXPECT_EQ(error.find("s3cret"), std::string::npos) << error;
}
