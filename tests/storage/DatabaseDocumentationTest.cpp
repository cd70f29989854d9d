// The db namespace is part of the generated script API reference.

#include "ServerProcess.h"

#include <gtest/gtest.h>

TEST(DatabaseDocumentation, TheDumpListsTheNamespaceAndItsClasses) {
  CServerDirectory directory;
  directory.WriteConfig();
  const tServerRun run = RunServer(directory, "quit\n", {"-dumpdoc"});
  ASSERT_EQ(run.m_iStatus, 0) << run.m_Output;
  const std::string dump = directory.ReadFile("Documentation/Documentation.xml");
  for (const char* entry :
       {"<Namespace Name=\"db\">", "<Function Name=\"open\" Mask=\"s\"", "<Function Name=\"blob\" Mask=\"s\"",
        "<Class Name=\"DatabaseConnection\">", "<Function Name=\"query\" Mask=\"ts*\"",
        "<Function Name=\"exec\" Mask=\"ts*\"", "<Function Name=\"transaction\" Mask=\"tcc\"",
        "<Class Name=\"DatabaseTransaction\">", "<Class Name=\"DatabaseBlob\""})
    EXPECT_NE(dump.find(entry), std::string::npos) << entry;
}
