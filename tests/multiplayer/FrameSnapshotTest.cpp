// The frame bracket's snapshot must not change any decision: a random world near the
// stream distances, checked against the hysteresis rule evaluated directly.

#include <map>
#include <random>

#include "ReplicationTestSupport.h"

using namespace ReplicationTest;

namespace {

class FrameSnapshotTest : public CReplicationFixture {};

TEST_F(FrameSnapshotTest, DecisionsMatchTheDirectRule) {
  std::mt19937 random(7);
  std::uniform_real_distribution<float> coordinate(-250.0f, 250.0f);
  std::vector<CNetMachine*> clients;
  for (int i = 0; i < 6; ++i)
    clients.push_back(AddClient(i * 3, {coordinate(random), coordinate(random), 0}));
  std::vector<CTestElement*> elements;
  for (int i = 0; i < 80; ++i)
    elements.push_back(Register(i % 2 ? ELEMENT_VEHICLE : ELEMENT_OBJECT, {coordinate(random), coordinate(random), 0}));

  std::map<std::pair<CNetObject*, CNetMachine*>, bool> created;
  for (int step = 0; step < 60; ++step) {
    for (CTestElement* element : elements) {
      if (random() % 3 == 0)
        element->m_Position = {coordinate(random), coordinate(random), 0};
    }
    CVector3D base;
    clients[0]->GetPlayer()->GetPosition(base);
    // One element exactly on a boundary of client 0 each step.
    elements[static_cast<size_t>(step) % elements.size()]->m_Position = base + CVector3D{step % 2 ? 100.0f : 200.0f, 0, 0};

    m_Manager.BeginFrame();
    StreamFrame();
    m_Manager.FindSyncers();
    m_Manager.EndFrame();

    for (CNetMachine* client : clients) {
      CVector3D player;
      client->GetPlayer()->GetPosition(player);
      for (CTestElement* element : elements) {
        const float distance = element->m_Position.Distance(player);
        bool& expected = created[{element, client}];
        expected = expected ? !(distance > 200.0f) : distance < 100.0f;
        ASSERT_EQ(element->IsCreatedFor(client), expected) << "step " << step << " distance " << distance;
      }
    }
  }
}

} // namespace
