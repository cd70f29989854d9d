// Maps: the vehicles and pickups listed directly under a map's root element become
// elements of the resource that holds the map. Everything else in a map is left alone.

#include "Server/GameManager.h"

#include "Server/Elements/ServerMarkers.h"
#include "Server/Elements/ServerVehicle.h"

#include "Engine/CorvelHBF.h"
#include "Scripting/Resource.h"

#include <cmath>
#include <cstdlib>
#include <strings.h>

namespace {
// A decimal number as far as the text is numeric; 0 for none.
float ReadFloat(const char* text) { return text != nullptr ? static_cast<float>(std::strtod(text, nullptr)) : 0.0f; }

std::int32_t ReadInteger(const char* text) {
  const long value = std::strtol(text, nullptr, 10);
  return static_cast<std::int32_t>(value);
}

// The first attribute of the two that is present.
const char* AttributeOr(const Corvel3D::CElementChunk& element, const char* name, const char* fallback) {
  const char* text = element.Attribute(name);
  return text != nullptr ? text : element.Attribute(fallback);
}

Corvel3D::CVector3D GetXMLElementPosition(const Corvel3D::CElementChunk& element) {
  return {ReadFloat(AttributeOr(element, "posX", "x")), ReadFloat(AttributeOr(element, "posY", "y")),
          ReadFloat(AttributeOr(element, "posZ", "z"))};
}

void LoadVehicle(ZIDARovodoManager& manager, const Corvel3D::CElementChunk& element, CResource* pResource) {
  auto pVehicle =
      Corvel3D::Strong<CServerVehicle>::Adopt(static_cast<CServerVehicle*>(manager.Create(ELEMENT_VEHICLE)));
  if (!pVehicle)
    return;
  pVehicle->SetResource(pResource);

  const Corvel3D::CVector3D position = GetXMLElementPosition(element);
  const char* angle = AttributeOr(element, "angle", "rotZ");
  const double degrees = angle != nullptr ? std::strtod(angle, nullptr) : 0.0;
  const float heading = static_cast<float>(degrees / 180.0 * M_PI);
  const float s = std::sin(heading);
  const float c = std::cos(heading);
  Corvel3D::CMatrix4x4& matrix = pVehicle->m_Matrix;
  matrix = Corvel3D::CMatrix4x4{};
  matrix.m[0][0] = c;
  matrix.m[0][1] = s;
  matrix.m[1][0] = -s;
  matrix.m[1][1] = c;
  matrix.m[2][2] = 1.0f;
  matrix.m[3][0] = position.x;
  matrix.m[3][1] = position.y;
  matrix.m[3][2] = position.z;
  matrix.m[3][3] = 1.0f;

  if (const char* model = element.Attribute("model"))
    pVehicle->SetModelIndex(ReadInteger(model));
  manager.RegisterNetObject(pVehicle.Get());
}

void LoadPickup(ZIDARovodoManager& manager, const Corvel3D::CElementChunk& element, CResource* pResource) {
  auto pPickup = Corvel3D::Strong<CServerPickup>::Adopt(static_cast<CServerPickup*>(manager.Create(ELEMENT_PICKUP)));
  if (!pPickup)
    return;
  pPickup->SetResource(pResource);
  pPickup->SetPosition(GetXMLElementPosition(element));
  if (const char* model = element.Attribute("model"))
    pPickup->m_iModel = ReadInteger(model);
  manager.RegisterNetObject(pPickup.Get());
}
}  // namespace

bool ZIDARovodoManager::LoadMap(const Corvel3D::CElementChunk* pRoot, CResource* pResource) {
  if (pRoot == nullptr)
    return true;
  // Only the root's own children count; what is nested inside them is never visited.
  for (const auto& pChild : pRoot->GetChildren()) {
    if (pChild == nullptr || pChild->GetType() != Corvel3D::CHUNK_ELEMENT)
      continue;
    const auto& element = static_cast<const Corvel3D::CElementChunk&>(*pChild);
    if (strcasecmp(element.GetName().c_str(), "vehicle") == 0)
      LoadVehicle(*this, element, pResource);
    else if (strcasecmp(element.GetName().c_str(), "pickup") == 0)
      LoadPickup(*this, element, pResource);
  }
  return true;
}
