// The script API's number and boolean members from a JavaScript resource of the real
// server: values, the conversions of the generic call, error texts and receivers of
// the wrong class or a destroyed element.

#include "ApiTestSupport.h"

#include <gtest/gtest.h>

namespace api_test {

// Runs one script on a server, which prints a line for each check, and compares those lines with a
// table. The script's check function catches what its callback throws and prints the message after
// "error ", so a failing check does not stop the ones behind it. The checks run in order on the
// same car, train and ped, so a value set by one is still there for the next. The marker "CHECKS
// DONE" is printed last, and the test reads the output only after seeing it.
TEST(JavaScriptMembers, ValuesErrorsAndReceivers) {
  // Each check prints "CHECK <name> <value>"; errors print the error text.
  const std::string script = R"js(
    function check(name, fn) {
      let result;
      try { result = fn(); } catch (e) { result = "error " + e.message; }
      console.log("CHECK " + name + " " + String(result));
    }
    const car = gta.createVehicle(91, new Vec3(1, 2, 3));
    const train = gta.createVehicle(124);
    const ped = gta.createPed(0);
    const half = 0.5;
    check("dimension", () => { car.dimension = 4; return car.dimension; });
    check("dimensionDouble", () => { car.dimension = 6.5 - half; return car.dimension; });
    check("dimensionFraction", () => { car.dimension = 2.75; return car.dimension; });
    check("dimensionLarge", () => { car.dimension = 2 ** 31; return car.dimension; });
    check("dimensionMinusZero", () => { car.dimension = -0; return Object.is(car.dimension, 0); });
    check("dimensionType", () => { car.dimension = "4"; });
    check("dimensionMissing", () => Object.getOwnPropertyDescriptor(Element.prototype, "dimension").set.call(car));
    check("streamDistances", () => {
      car.streamInDistance = 50; car.streamOutDistance = 60.5;
      return car.streamInDistance + " " + car.streamOutDistance;
    });
    check("streamDistanceNaN", () => { car.streamOutDistance = NaN; return car.streamOutDistance; });
    check("streamDistanceType", () => { car.streamOutDistance = {}; });
    check("streamDistanceText", () => { car.streamOutDistance = "5"; });
    check("colour", () => { car.colour3 = 7; return car.colour3; });
    check("colourType", () => { car.colour1 = "red"; });
    check("trainFlags", () => {
      const before = String(train.derailed) + train.headlights + train.taillights;
      train.derailed = true; train.headlights = false; train.taillights = false;
      return before + "/" + train.derailed + train.headlights + train.taillights;
    });
    check("trainFlagType", () => { train.derailed = 1; });
    check("isType", () => String(ped.isType(ELEMENT_PED)) + ped.isType(ELEMENT_VEHICLE) + ped.isType(0));
    check("isTypeArgument", () => ped.isType("x"));
    check("health", () => ped.health + " " + typeof ped.health);
    check("vehicleOnPed", () => Object.getOwnPropertyDescriptor(gta.Vehicle.prototype, "colour3").get.call(ped));
    check("trainOnCar", () => Object.getOwnPropertyDescriptor(gta.Train.prototype, "derailed").set.call(car, true));
    check("onPlainObject", () => Object.getOwnPropertyDescriptor(Element.prototype, "dimension").get.call({}));
    check("onNumber", () => Element.prototype.isType.call(5, ELEMENT_PED));
    const gone = gta.createVehicle(92);
    gone.dimension = 3;
    destroyElement(gone);
    check("destroyed", () => gone.dimension);
    console.log("CHECKS DONE");
  )js";
  // The resource is given as pairs of file name and content. Its meta.xml has to name main.js and
  // set the language to javascript for the script to run as one.
  ApiServer server("", {{"meta.xml", "<meta><script src=\"main.js\" type=\"server\" language=\"javascript\"/></meta>"},
                        {"main.js", script}});
  ASSERT_TRUE(server.Start()) << server.GetOutput();
  // An exception thrown outside check would end the script before the marker, so the whole output
  // goes into the failure message to show where it stopped.
  ASSERT_TRUE(server.WaitForOutput("CHECKS DONE")) << server.GetOutput();
  const std::string& output = server.GetOutput();

  // Integer members drop a fraction, so 2.75 reads back as 2, and limit what is too large, so 2 **
  // 31 gives 2147483647. The double 6.5 - 0.5 is accepted as 6, and -0 comes back as plain 0,
  // which Object.is can tell apart. Text is not converted: "4" fails with the same message as a
  // missing value. A destroyed element still answers with its last dimension, 3.
  const std::pair<std::string, std::string> expected[] = {
      {"dimension", "4"},
      {"dimensionDouble", "6"},
      {"dimensionFraction", "2"},
      {"dimensionLarge", "2147483647"},
      {"dimensionMinusZero", "true"},
      {"dimensionType", "error Expected integer for argument 1"},
      {"dimensionMissing", "error Expected integer for argument 1"},
      {"streamDistances", "50 60.5"},
      {"streamDistanceNaN", "NaN"},
      {"streamDistanceType", "error Expected number for argument 1"},
      {"streamDistanceText", "error Expected number for argument 1"},
      {"colour", "7"},
      {"colourType", "error Expected integer for argument 1"},
      {"trainFlags", "falsetruetrue/truefalsefalse"},
      {"trainFlagType", "error Expected boolean for argument 1"},
      {"isType", "truefalsetrue"},
      {"isTypeArgument", "error isType: expected integer for argument 1 (type)"},
      {"health", "100 number"},
      {"vehicleOnPed", "error Vehicle expected for 'this'"},
      {"trainOnCar", "error Train expected for 'this'"},
      {"onPlainObject", "error 'get dimension' called on an object that does not implement interface Referenceable."},
      {"onNumber", "error 'isType' called on an object that does not implement interface Referenceable."},
      {"destroyed", "3"},
  };
  for (const auto& [name, value] : expected) {
    const auto field = OutputField(output, "CHECK " + name);
    // Stops the test when a name has no line, because the next line dereferences the result. A
    // wrong value only records a failure, so the remaining names are still compared.
    ASSERT_TRUE(field) << name << "\n" << output;
    EXPECT_EQ(*field, value) << name;
  }
}

}  // namespace api_test
