// Client records: data, player and flag messages, the record encoding, the table.

#include "ReplicationTestSupport.h"

using namespace ReplicationTest;

namespace {

class NetMachineTest : public CReplicationFixture {};

TEST_F(NetMachineTest, DataMessagesOnlyWhenSyncedOrPresent) {
  CNetMachine* client = AddClient(7, {}, false);
  CArgumentString value("red");
  EXPECT_TRUE(client->SetData("team", &value, false));
  EXPECT_TRUE(m_Transport.m_Sent.empty());
  EXPECT_EQ(client->GetData("team")->ToStringView(), "red");

  EXPECT_TRUE(client->SetData("team", &value, true));
  auto sent = m_Transport.Take(nullptr, NETMSG_CLIENT_DATA);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].m_ucChannel, NET_CHANNEL_CLIENT);
  EXPECT_EQ(sent[0].m_iFlags, PACKET_FLAG_RELIABLE);
  EXPECT_EQ(sent[0].m_Body,
            (std::vector<uint8_t>{1, 0, 7, 0, 0, 0, 1, 0, 4, 't', 'e', 'a', 'm', ARGUMENT_STRING, 3, 'r', 'e', 'd'}));

  client->RemoveData("absent");
  EXPECT_TRUE(m_Transport.m_Sent.empty());
  client->RemoveData("team");
  sent = m_Transport.Take(nullptr, NETMSG_CLIENT_DATA);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].m_Body, (std::vector<uint8_t>{1, 0, 7, 0, 0, 0, 1, 0, 4, 't', 'e', 'a', 'm', 0}));

  // Nil removes; a value that cannot be copied is refused and nothing is sent.
  client->SetData("x", &value, false);
  CArgument nil;
  EXPECT_TRUE(client->SetData("x", &nil, false));
  EXPECT_EQ(client->GetData("x"), nullptr);
  class CUncopyable : public CArgumentScriptRef {
  public:
    CUncopyable() : CArgumentScriptRef(ARGUMENT_LUAREF) {}
  } uncopyable;
  EXPECT_FALSE(client->SetData("y", &uncopyable, true));
  EXPECT_TRUE(m_Transport.m_Sent.empty());

  client->ClearData();
  EXPECT_EQ(m_Transport.Take(nullptr, NETMSG_CLIENT_DATA_CLEARED).size(), 1u);
}

TEST_F(NetMachineTest, AdministratorAndPlayerChangesAreSentOnce) {
  CNetMachine* client = AddClient(2, {}, false);
  client->SetAdministrator(false);
  EXPECT_TRUE(m_Transport.m_Sent.empty());
  client->SetAdministrator(true);
  auto flags = m_Transport.Take(nullptr, NETMSG_CLIENT_FLAGS);
  ASSERT_EQ(flags.size(), 1u);
  EXPECT_EQ(flags[0].m_Body, (std::vector<uint8_t>{1, 0, 2, 0, 0, 0, 1}));

  CTestElement* player = Register(ELEMENT_PLAYER, {});
  client->SetPlayer(player);
  client->SetPlayer(player);
  EXPECT_EQ(m_Transport.Take(nullptr, NETMSG_CLIENT_PLAYER).size(), 1u);
  EXPECT_EQ(player->GetName(), "client2");
  EXPECT_EQ(m_Manager.GetObjectFromName("client2"), player);
  // Not created for the client yet: its player is announced as -1.
  auto own = m_Transport.Take(PeerOf(2), NETMSG_LOCAL_PLAYER);
  ASSERT_EQ(own.size(), 1u);
  EXPECT_EQ(own[0].m_Body, (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST_F(NetMachineTest, RecordEncoding) {
  CNetMachine* client = AddClient(1, {});
  client->m_iGame = 3;
  client->m_bAdministrator = true;
  CArgumentInteger score(9);
  client->SetData("s", &score, false);
  Strong<Packet> out = MakeStrong<Packet>();
  ASSERT_TRUE(client->Write(out));
  const int32_t id = client->GetPlayerId();
  std::vector<uint8_t> expected = {1, 3};
  expected.insert(expected.end(), reinterpret_cast<const uint8_t*>(&id), reinterpret_cast<const uint8_t*>(&id) + 4);
  expected.insert(expected.end(), {7, 'c', 'l', 'i', 'e', 'n', 't', '1', 1, 0, 1, 's', ARGUMENT_INTEGER, 9, 0, 0, 0});
  EXPECT_EQ(std::vector<uint8_t>(out->GetData(), out->GetData() + out->GetSize()), expected);
}

TEST_F(NetMachineTest, ConsoleRecordNeverSends) {
  auto console = MakeStrong<CNetMachine>(&m_Manager);
  console->m_bConsole = true;
  console->m_iIndex = CONSOLE_MACHINE_INDEX;
  console->m_Name = "Console";
  Packet packet(NETMSG_CHAT);
  EXPECT_FALSE(console->SendPacket(&packet, PACKET_FLAG_RELIABLE, 0));
  EXPECT_EQ(console->GetPing(), 0);
  EXPECT_EQ(console->GetFlagsByte(), 2);
  EXPECT_FALSE(console->HasSlot());

  // The console shares no bookkeeping with a real client in slot 255.
  CNetMachine* last = AddClient(255, {});
  m_Manager.SendSync(console, PACKET_FLAG_NONE);
  m_Manager.CreateObjectsAsNeeded(console, 0);
  StreamFrame();
  EXPECT_TRUE(last->GetPlayer()->IsCreatedFor(last));
  EXPECT_FALSE(last->GetPlayer()->IsCreatedFor(console));
}

TEST_F(NetMachineTest, TableLookups) {
  CNetMachine* a = AddClient(0, {}, false);
  CNetMachine* b = AddClient(4, {}, false);
  EXPECT_EQ(m_Machines.GetMachineFromPeer(PeerOf(4)), b);
  EXPECT_EQ(m_Machines.GetMachineFromPeer(PeerOf(9)), nullptr);
  EXPECT_EQ(m_Machines.GetFreeSlot(), 1);
  EXPECT_EQ(m_Machines.GetCount(), 2u);
  EXPECT_EQ(m_Machines.Get(-1), nullptr);
  EXPECT_EQ(m_Machines.Get(256), nullptr);
  EXPECT_EQ(m_Machines.GetLocalMachine(), nullptr);
  Strong<CNetMachine> keep(a);
  m_Machines.Remove(0);
  EXPECT_EQ(a->GetIndex(), -1);
  EXPECT_EQ(b->GetPing(), 42);
  EXPECT_STREQ(m_Manager.GetGameName(3), "gta:sa");
  EXPECT_STREQ(m_Manager.GetGameName(4), "");
  EXPECT_STREQ(m_Manager.GetGameName(99), "");
}

TEST(ManagerLifetime, ElementsAndClientsMayOutliveTheManager) {
  Strong<CTestElement> element;
  Strong<CNetMachine> client;
  {
    CRecordingTransport transport;
    CNetMachines machines;
    CNetObjectMgr manager;
    manager.SetTransport(&transport);
    manager.SetNetMachines(&machines);
    element = MakeStrong<CTestElement>(&manager, ELEMENT_OBJECT);
    element->SetName("survivor");
    ASSERT_TRUE(manager.RegisterNetObject(element));
    client = MakeStrong<CNetMachine>(&manager);
    manager.SetNetMachines(nullptr);
  }
  EXPECT_EQ(element->GetManager(), nullptr);
  EXPECT_FALSE(element->IsRegistered());
  EXPECT_EQ(client->GetManager(), nullptr);
  Packet packet(NETMSG_CHAT);
  EXPECT_FALSE(client->SendPacket(&packet, PACKET_FLAG_RELIABLE, 0));
  element->SetName("after");
  CArgumentInteger value(1);
  element->SetData("k", &value, true);
}

}  // namespace
