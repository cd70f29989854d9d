// A resource caught running away is stopped between frames, even when its own
// "OnResourceStop" handler would keep it running; the other resources stay.

#include "ResourceTestSupport.h"

using namespace Corvel3D;

namespace ResourceTest {
TEST_F(ResourceFixture, RunawayResourceIsStoppedDespiteItsVeto) {
  WriteLuaResource("spinner", R"lua(
			addCommandHandler("spin", function() while true do end end)
			addEventHandler("OnResourceStop", function(event, resource)
				if resource == thisResource then event:preventDefault() end
			end)
		)lua");
  WriteLuaResource("bystander", R"lua(addCommandHandler("ping", function() test.record("pong") end))lua");
  Refresh();
  ASSERT_TRUE(Find("spinner")->Start()) << Log();
  ASSERT_TRUE(Find("bystander")->Start()) << Log();
  m_pManager->GetScripting().GetWatchdog().SetTimeout(100);

  // Asked to stop normally, it refuses.
  EXPECT_FALSE(Find("spinner")->Stop(false));

  Command("spin");
  EXPECT_TRUE(Find("spinner")->IsRunning());  // never stopped from inside its own call
  m_pManager->StopContainedResources();
  EXPECT_TRUE(Logged(LOGTYPE_ERROR, "Resource spinner ran longer than 100 ms and is stopped")) << Log();
  EXPECT_FALSE(Find("spinner")->IsRunning()) << Log();
  EXPECT_TRUE(Find("bystander")->IsRunning());
  Command("ping");
  EXPECT_EQ(m_Records, std::vector<std::string>{"pong"});

  // Nothing more is pending: the next pass stops nothing.
  ClearLog();
  m_pManager->StopContainedResources();
  EXPECT_EQ(Log().find("is stopped"), std::string::npos) << Log();
}
}  // namespace ResourceTest
