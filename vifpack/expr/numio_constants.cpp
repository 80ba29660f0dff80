// numio constants: the table of named constants and units that float
// expressions look up. Every value is expressed in the base unit of its
// quantity (radian, metre, second, kilogram, joule, pascal, kelvin, byte, ...).
// The table is built once, on the first lookup, and kept in descending byte
// order of the keys, so that every key comes before all keys that begin it
// (mm2 before mm before m): the first key that begins a text is the longest.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string_view>

#include "numio.hpp"

namespace {

// The table, sorted descending by key (byte-wise), and its build flag. The
// first lookup builds it under init_mutex; once the flag is set it is only read.
std::vector<DPConstant> DPConstantRoot;
// Stays 0 until build_table has finished inside dpconstant_init. Being atomic lets the first,
// unlocked test in dpconstant_init read it without taking init_mutex. dpconstant_free sets it back
// to 0, so the next lookup builds the table again.
std::atomic<int> DPConstantInit{0};
// Only dpconstant_init locks it. It keeps two threads making their first lookup at the same moment
// from both inserting into DPConstantRoot.
std::mutex init_mutex;
// Grows in dpconstant_insert and drops to 0 in dpconstant_free. A prefix search (mode 1 of
// dpconstant_search) never tries a candidate longer than this, so a long text costs at most this
// many binary searches.
size_t DPConstantMaxKeyLen = 0; // longest key, bounds the lookup

// Size of the stack buffers in which a prefix, a base unit and an ending are joined into one key;
// snprintf cuts anything longer.
constexpr size_t KeyBufferLength = 128;
// Longest base unit the linear family accepts; squared and cubed families get one byte less for
// their '2' or '3'. With a one-character prefix, 64 + 1 + 1 = 66 bytes stays well under
// KeyBufferLength, so no key is ever cut.
constexpr size_t MaxBaseLength = 64;

// Prefix factors: linear, squared and cubed.
constexpr double Yotta = 1e24, Zetta = 1e21, Exa = 1e18, Peta = 1e15, Tera = 1e12, Giga = 1e9,
                 Mega = 1e6, Kilo = 1e3, Hekto = 1e2, deci = 1e-1, centi = 1e-2, milli = 1e-3,
                 micro = 1e-6, nano = 1e-9, pico = 1e-12, femto = 1e-15, atto = 1e-18,
                 zepto = 1e-21, yocto = 1e-24;
// Each squared factor is the square of the linear one, e.g. Kilo2 = (1e3)^2 = 1e6, so "km2" is
// stored as 1e6 (square metres).
constexpr double Yotta2 = 1e48, Zetta2 = 1e42, Exa2 = 1e36, Peta2 = 1e30, Tera2 = 1e24,
                 Giga2 = 1e18, Mega2 = 1e12, Kilo2 = 1e6, Hekto2 = 1e4, deci2 = 1e-2, centi2 = 1e-4,
                 milli2 = 1e-6, micro2 = 1e-12, nano2 = 1e-18, pico2 = 1e-24, femto2 = 1e-30,
                 atto2 = 1e-36, yocto2 = 1e-48;
// Each cubed factor is the cube of the linear one, e.g. centi3 = (1e-2)^3 = 1e-6, so "cm3" is
// stored as 1e-6 (cubic metres).
constexpr double Yotta3 = 1e72, Zetta3 = 1e63, Exa3 = 1e54, Peta3 = 1e45, Tera3 = 1e36,
                 Giga3 = 1e27, Mega3 = 1e18, Kilo3 = 1e9, Hekto3 = 1e6, deci3 = 1e-3, centi3 = 1e-6,
                 milli3 = 1e-9, micro3 = 1e-18, nano3 = 1e-27, pico3 = 1e-36, femto3 = 1e-45,
                 atto3 = 1e-54, zepto3 = 1e-63, yocto3 = 1e-72;

// One prefix text together with the factor that multiplies the base value of a family.
struct Prefix {
  const char* Name;
  double Factor;
};

// The empty name with factor 1.0 makes insert_family also insert the bare base unit, e.g. "m"
// alongside "km". The order here has no effect on lookup, because dpconstant_insert sorts every
// key into place.
constexpr Prefix LinearPrefixes[] = {
    {"Y", Yotta}, {"Z", Zetta}, {"E", Exa},   {"P", Peta}, {"T", Tera},  {"G", Giga},  {"M", Mega},
    {"k", Kilo},  {"h", Hekto}, {"", 1.0},    {"d", deci}, {"c", centi}, {"m", milli}, {"u", micro},
    {"n", nano},  {"p", pico},  {"f", femto}, {"a", atto}, {"z", zepto}, {"y", yocto}};
// No zepto for squared forms.
constexpr Prefix SquaredPrefixes[] = {{"Y", Yotta2}, {"Z", Zetta2}, {"E", Exa2},  {"P", Peta2},
                                      {"T", Tera2},  {"G", Giga2},  {"M", Mega2}, {"k", Kilo2},
                                      {"h", Hekto2}, {"", 1.0},     {"d", deci2}, {"c", centi2},
                                      {"m", milli2}, {"u", micro2}, {"n", nano2}, {"p", pico2},
                                      {"f", femto2}, {"a", atto2},  {"y", yocto2}};
// Used by dpconstant_insert_unit3 with the ending "3", e.g. base "m" gives "dm3" = 1e-3 and "m3" =
// 1.
constexpr Prefix CubedPrefixes[] = {{"Y", Yotta3}, {"Z", Zetta3}, {"E", Exa3},   {"P", Peta3},
                                    {"T", Tera3},  {"G", Giga3},  {"M", Mega3},  {"k", Kilo3},
                                    {"h", Hekto3}, {"", 1.0},     {"d", deci3},  {"c", centi3},
                                    {"m", milli3}, {"u", micro3}, {"n", nano3},  {"p", pico3},
                                    {"f", femto3}, {"a", atto3},  {"z", zepto3}, {"y", yocto3}};

// Descending byte order of keys.
bool key_greater(const DPConstant& entry, std::string_view key) {
  // Comparator for lower_bound on the descending vector: lower_bound stops at the first entry not
  // greater than key. That is the exact match if there is one, otherwise the position that keeps
  // the order. Example: in ["mm", "m", "km"], key "mg" passes "mm" (greater) but not "m", which is
  // smaller because it begins "mg", so it lands at index 1.
  return std::string_view(entry.Key) > key;
}

// Writes the entry a search found to stdout; it is called only at debug level above 0. Quantity
// and Unit are filled only when the debug level was above 0 at insertion, so each part is printed
// only if it is set.
void print_entry_found(const DPConstant& c) {
  const bool unit = !c.Unit.empty(), quantity = !c.Quantity.empty();
  if (unit && quantity)
    std::printf("  %s = %.15g %s (%s)\n", c.Key.c_str(), c.Value, c.Unit.c_str(),
                c.Quantity.c_str());
  else if (quantity)
    std::printf("  %s = %.15g (%s)\n", c.Key.c_str(), c.Value, c.Quantity.c_str());
  else if (unit)
    std::printf("  %s = %.15g %s\n", c.Key.c_str(), c.Value, c.Unit.c_str());
  else
    std::printf("  %s = %.15g\n", c.Key.c_str(), c.Value);
}

// Inserts one key per prefix, built as prefix + base + ending, with the value Basevalue times the
// prefix factor. For example, base "m" with value 1, SquaredPrefixes and ending "2" gives "km2" =
// 1e6 and "m2" = 1. It returns -1 at the first failed insert, and the keys inserted before it stay
// in the table.
int insert_family(const char* Quantity, const char* Unit, const char* Baseunit, double Basevalue,
                  const Prefix* prefixes, size_t nprefixes, const char* ending, size_t maxbase) {
  // This bound keeps prefix + base + ending short enough that snprintf never cuts a key; a null or
  // longer base unit yields -1.
  if (!Baseunit || std::strlen(Baseunit) > maxbase) return -1;
  char key[KeyBufferLength];
  for (size_t i = 0; i < nprefixes; i++) {
    std::snprintf(key, sizeof key, "%s%s%s", prefixes[i].Name, Baseunit, ending);
    // An existing key is overwritten, not duplicated, so if two families produced the same key,
    // the later value would stay.
    if (dpconstant_insert(Quantity, Unit, key, Basevalue * prefixes[i].Factor, nullptr)) return -1;
  }
  return 0;
}

// A single table row: Quantity and Unit are descriptive texts, stored only when the debug level is
// above 0.
struct Named {
  const char* Key;
  double Value;
  const char* Quantity;
  const char* Unit; // null: a pure number
};

// Inserts the rows in order and returns -1 at the first failure, leaving the earlier rows in the
// table.
int insert_named(const Named* entries, size_t n) {
  for (size_t i = 0; i < n; i++)
    if (dpconstant_insert(entries[i].Quantity, entries[i].Unit, entries[i].Key, entries[i].Value,
                          nullptr))
      return -1;
  return 0;
}

// Takes the count from the array type, so a caller cannot pass a wrong length.
template <size_t N> int insert_named(const Named (&entries)[N]) {
  return insert_named(entries, N);
}

// Angle entries hold their size in radians, so in a float expression "90_deg" multiplies 90 by
// 0.017453292519943295, giving about 1.5708.
constexpr Named Mathematical[] = {{"inf", 1.7976931348623157e+308, "infinity", nullptr},
                                  {"gamma", 0.5772156649015329, "gamma number", nullptr},
                                  {"pi", NUM_PI, "pi number", nullptr},
                                  {"e", 2.718281828459045, "Euler number", nullptr},
                                  {"rad", 1.0, "angle", "rad"},
                                  {"mrad", 0.001, "angle", "rad"},
                                  {"urad", 1e-06, "angle", "rad"},
                                  {"deg", 0.017453292519943295, "angle", "rad"},
                                  {"mdeg", 1.7453292519943296e-05, "angle", "rad"},
                                  {"udeg", 1.7453292519943295e-08, "angle", "rad"},
                                  {"gon", 0.015707963267948967, "angle", "rad"},
                                  {"mgon", 1.5707963267948967e-05, "angle", "rad"},
                                  {"ugon", 1.5707963267948965e-08, "angle", "rad"},
                                  {"arcmin", 0.0002908882086657216, "angle", "rad"},
                                  {"arcsec", 4.84813681109536e-06, "angle", "rad"},
                                  {"sr", 1.0, "spherical angle", "sr"}};

// Short keys such as "c" and "me" share their first letters with unit keys; a prefix lookup
// returns the longest matching key. So "cm" finds centimetre, while "c" alone is the velocity of
// light.
constexpr Named Physical[] = {{"k", 1.3806505e-23, "Boltzmann constant", "J/K"},
                              {"me", 9.1093826e-31, "electron rest mass", "kg"},
                              {"mp", 1.67262171e-27, "proton rest mass", "kg"},
                              {"md", 3.34358335e-27, "deuteron rest mass", "kg"},
                              {"mn", 1.67492728e-27, "neutron rest mass", "kg"},
                              {"NA", 6.0221415e+23, "Avogadro number", "1/mol"},
                              {"re", 2.817940325e-15, "classical electron radius", "m"},
                              {"c", 299792458, "velocity of light", "m/s"},
                              {"ec", 1.60217653e-19, "electron charge", "C"},
                              {"h", 6.6260693e-34, "Planck constant", "J*s"},
                              {"gN", 6.6742e-11, "gravitational constant", "m3/kg/s2"},
                              {"ga", 9.80665, "gravitational acceleration", "m/s2"},
                              {"u0", 1.2566370614359173e-06, "permeability of vacuum", "H/m"},
                              {"e0", 8.854187817620389e-12, "permittivity of vacuum", "F/m"}};

// "d" alone is a day, but a text beginning "dm" finds the longer key "dm" (decimetre) from the
// metre family.
constexpr Named Times[] = {
    {"min", 60, "time", "s"}, {"hr", 3.6e3, "time", "s"}, {"d", 8.64e4, "time", "s"}};

// Inserted after the metre family; a longer key such as "mile" is still preferred over "m" when a
// text begins with it.
constexpr Named Lengths[] = {
    {"in", 0.0254, "length", "m"}, {"ft", 0.3048, "length", "m"},
    {"yd", 0.9144, "length", "m"}, {"mile", 1609.344, "length", "m"},
    {"sm", 1852, "length", "m"},   {"nmi", 1852, "length", "m"},
    {"NM", 1852, "length", "m"},   {"kn", 0.5144444444444445, "speed", "m/s"}};

// "ha" is its own key, so a text beginning "ha" is read as a hectare rather than as the key "h"
// followed by "a".
constexpr Named Areas[] = {
    {"b", 1e-28, "area", "m2"}, {"a", 1e2, "area", "m2"}, {"ha", 1e4, "area", "m2"}};

constexpr Named Masses[] = {{"lb", 0.45359237, "mass", "kg"},
                            {"oz", 0.0283495, "mass", "kg"},
                            {"amu", 1.66053886e-27, "mass", "kg"}};

constexpr Named Energies[] = {{"erg", 1e-07, "energy", "J"}};

// A table value can only multiply, so these are scale factors with no offset: "10_degC" gives 10,
// a size in kelvin, not an absolute temperature.
constexpr Named Temperatures[] = {
    {"K", 1.0, "temperature", "K"},    {"mK", 0.001, "temperature", "K"},
    {"uK", 1e-06, "temperature", "K"}, {"degK", 1.0, "temperature", "K"},
    {"degC", 1.0, "temperature", "K"}, {"degF", 0.5555555555555556, "temperature", "K"}};

// "p" alone is a force, but "pdl" is preferred when the text continues with "dl".
constexpr Named Forces[] = {{"p", 0.00980665, "force", "N"},
                            {"lbf", 4.4482216152605, "force", "N"},
                            {"pdl", 0.138255, "force", "N"},
                            {"dyn", 1e-05, "force", "N"}};

// Because of the descending order, a text beginning "atm" finds "atm" before the shorter "at".
constexpr Named Pressures[] = {{"atm", 101325, "physical atmospheric pressure", "Pa"},
                               {"at", 98066.5, "technical atmospheric pressure", "Pa"},
                               {"psi", 6894.757293168361, "pressure", "Pa"},
                               {"Torr", 133.3224, "pressure", "Pa"}};

// A base unit for dpconstant_insert_unit, which adds it with every linear prefix. Value is the
// size of Base in Unit, e.g. "G" with 1e-4 gives "kG" = 1e-4 * 1e3 = 0.1.
struct Family {
  const char* Base;
  const char* Quantity;
  const char* Unit;
  double Value;
};

constexpr Family Electrical[] = {
    {"C", "electric charge", "C", 1},       {"V", "voltage", "V", 1},
    {"F", "electric capacity", "F", 1},     {"Ohm", "electric resistance", "Ohm", 1},
    {"S", "electric conductivity", "S", 1}, {"T", "magnetic induction", "T", 1},
    {"G", "magnetic induction", "T", 1e-4}, {"Wb", "magnetic flux", "Wb", 1},
    {"H", "magnetic inductivity", "H", 1},  {"A", "electric current", "A", 1}};

// Inserts each family in order and returns -1 at the first failure.
int insert_families(const Family* families, size_t n) {
  for (size_t i = 0; i < n; i++)
    if (dpconstant_insert_unit(families[i].Quantity, families[i].Unit, families[i].Base,
                               families[i].Value))
      return -1;
  return 0;
}

// Takes the count from the array type, like the named-table overload.
template <size_t N> int insert_families(const Family (&families)[N]) {
  return insert_families(families, N);
}

// For each of the endings "Byte" and "B", inserts the bare ending with value 1 and then every
// prefixed form. That is 17 keys per ending, 34 in all, e.g. "kB" = 1000 and "KiB" = 1024.
int insert_digital_units() {
  // Quantity of the unprefixed forms; the prefixed ones carry their own text.
  constexpr const char* quantity = "Byte (digital information)";
  struct DigitalPrefix {
    const char* Name;
    double Factor;
    const char* Quantity;
  };
  // Decimal prefixes are powers of ten and binary ones powers of two, e.g. "Mi" = 2^20 = 1048576,
  // so "MiB" and "MiByte" both hold that value.
  static constexpr DigitalPrefix prefixes[] = {{"k", 1e3, "KiloByte (digital information)"},
                                               {"M", 1e6, "MegaByte (digital information)"},
                                               {"G", 1e9, "GigaByte (digital information)"},
                                               {"T", 1e12, "TeraByte (digital information)"},
                                               {"P", 1e15, "PetaByte (digital information)"},
                                               {"E", 1e18, "ExaByte (digital information)"},
                                               {"Z", 1e21, "ZettaByte (digital information)"},
                                               {"Y", 1e24, "YottaByte (digital information)"},
                                               {"Ki", 0x1p10, "KibiByte (digital information)"},
                                               {"Mi", 0x1p20, "MebiByte (digital information)"},
                                               {"Gi", 0x1p30, "GibiByte (digital information)"},
                                               {"Ti", 0x1p40, "TebiByte (digital information)"},
                                               {"Pi", 0x1p50, "PebiByte (digital information)"},
                                               {"Ei", 0x1p60, "ExbiByte (digital information)"},
                                               {"Zi", 0x1p70, "ZebiByte (digital information)"},
                                               {"Yi", 0x1p80, "YobiByte (digital information)"}};
  char key[KeyBufferLength];
  for (const char* ending : {"Byte", "B"}) {
    if (dpconstant_insert(quantity, "Byte", ending, 1.0, nullptr)) return -1;
    for (const DigitalPrefix& p : prefixes) {
      std::snprintf(key, sizeof key, "%s%s", p.Name, ending);
      if (dpconstant_insert(p.Quantity, "Byte", key, p.Factor, nullptr)) return -1;
    }
  }
  return 0;
}

// Fills the table in a fixed order and returns -1 at the first failed step, keeping whatever was
// inserted so far. dpconstant_init then leaves the flag unset, and the next lookup runs this
// again; keys already present are overwritten, not duplicated.
int build_table() {
  if (insert_named(Mathematical)) return -1;
  if (insert_named(Physical)) return -1;
  if (insert_families(Electrical)) return -1;
  if (dpconstant_insert_unit("time", "s", "s", 1)) return -1;
  if (insert_named(Times)) return -1;
  // Base value and prefix are both squared, so "ms2" = (1e-3)^2 = 1e-6.
  if (dpconstant_insert_unit2("time^2", "s2", "s", 1)) return -1;
  if (dpconstant_insert_unit("frequency", "1/s", "Hz", 1)) return -1;
  if (dpconstant_insert_unit("length", "m", "m", 1)) return -1;
  if (insert_named(Lengths)) return -1;
  if (dpconstant_insert_unit2("area", "m2", "m", 1)) return -1;
  if (insert_named(Areas)) return -1;
  if (dpconstant_insert_unit3("volume", "m3", "m", 1)) return -1;
  // The litre is 0.001 cubic metres, so "ml" = 0.001 * 1e-3 = 1e-6.
  if (dpconstant_insert_unit("volume", "m3", "l", 0.001)) return -1;
  // Grams are stored in kilograms: "kg" = 0.001 * 1e3 = 1 and "mg" = 0.001 * 1e-3 = 1e-6.
  if (dpconstant_insert_unit("mass", "kg", "g", 0.001)) return -1;
  if (insert_named(Masses)) return -1;
  if (dpconstant_insert_unit("molecular amount", "mol", "mol", 1)) return -1;
  if (dpconstant_insert_unit("energy", "J", "J", 1)) return -1;
  // Each prefix scales the electron-volt value, e.g. "keV" = 1.60217653e-19 * 1e3.
  if (dpconstant_insert_unit("energy", "J", "eV", 1.60217653e-19)) return -1;
  if (dpconstant_insert_unit("energy", "J", "cal", 4.1868)) return -1;
  if (insert_named(Energies)) return -1;
  if (insert_named(Temperatures)) return -1;
  if (dpconstant_insert_unit("power", "W", "W", 1)) return -1;
  if (dpconstant_insert_unit("force", "N", "N", 1)) return -1;
  if (insert_named(Forces)) return -1;
  if (dpconstant_insert_unit("pressure", "Pa", "Pa", 1)) return -1;
  if (dpconstant_insert_unit("pressure", "Pa", "bar", 100000)) return -1;
  if (insert_named(Pressures)) return -1;
  return insert_digital_units();
}

} // namespace

// Finds the key by binary search and inserts a new entry at that position, so the order holds
// after every call; an existing key only has its value replaced. Returns -1 for a null Key or when
// the insertion throws. The pointer handed back points into the vector, which a later insertion
// may reallocate.
int dpconstant_insert(const char* Quantity, const char* Unit, const char* Key, double Value,
                      const DPConstant** pdpconstant) {
  // Cleared first, so every failing path leaves the caller's pointer null.
  if (pdpconstant) *pdpconstant = nullptr;
  if (!Key) return -1;
  const std::string_view key(Key);
  auto it = std::lower_bound(DPConstantRoot.begin(), DPConstantRoot.end(), key, key_greater);
  try {
    // lower_bound has landed either on this very key or on the place where it belongs.
    if (it == DPConstantRoot.end() || it->Key != key) {
      DPConstant entry;
      entry.Key.assign(key);
      it = DPConstantRoot.insert(it, std::move(entry));
    }
    it->Value = Value;
    if (numio_debug_level() > 0) {
      it->Quantity = Quantity ? Quantity : "";
      it->Unit = Unit ? Unit : "";
    }
  } catch (...) {
    return -1;
  }
  // Raised only after a successful insert, so the search bound covers every stored key.
  DPConstantMaxKeyLen = std::max(DPConstantMaxKeyLen, key.size());
  if (pdpconstant) *pdpconstant = &*it;
  return 0;
}

// Inserts the base unit with all twenty linear prefixes, e.g. ("length", "m", "m", 1) gives "km" =
// 1e3, "m" = 1 and "um" = 1e-6.
int dpconstant_insert_unit(const char* Quantity, const char* Unit, const char* Baseunit,
                           double Basevalue) {
  return insert_family(Quantity, Unit, Baseunit, Basevalue, LinearPrefixes,
                       std::size(LinearPrefixes), "", MaxBaseLength);
}

// Squares the base value and uses the squared factors with the ending "2", e.g. base "m" gives
// "cm2" = 1 * 1e-4.
int dpconstant_insert_unit2(const char* Quantity, const char* Unit, const char* Baseunit,
                            double Basevalue) {
  return insert_family(Quantity, Unit, Baseunit, Basevalue * Basevalue, SquaredPrefixes,
                       std::size(SquaredPrefixes), "2", MaxBaseLength - 1);
}

// Cubes the base value and uses the cubed factors with the ending "3", e.g. base "m" gives "dm3" =
// 1 * 1e-3.
int dpconstant_insert_unit3(const char* Quantity, const char* Unit, const char* Baseunit,
                            double Basevalue) {
  return insert_family(Quantity, Unit, Baseunit, Basevalue * Basevalue * Basevalue, CubedPrefixes,
                       std::size(CubedPrefixes), "3", MaxBaseLength - 1);
}

// Checks the flag twice: once without the lock for the common case, and again under the lock,
// because another thread may have built the table while this one waited. On failure it returns -1
// with the flag still 0, so the next call builds the table again.
int dpconstant_init() {
  if (DPConstantInit) return 0;
  std::lock_guard<std::mutex> lock(init_mutex);
  if (DPConstantInit) return 0;
  if (build_table()) return -1;
  DPConstantInit = 1;
  // At debug level 2 or above, the whole table is listed once, just after it is built.
  if (numio_debug_level() >= 2) dpconstant_print(stdout, 1, 0);
  return 0;
}

// The result of dpconstant_init is not checked, so the table returned may be partial, or empty
// after a failure.
const std::vector<DPConstant>& dpconstant_table() {
  dpconstant_init();
  return DPConstantRoot;
}

// Mode 0 looks for Key exactly. Any other mode looks for the longest table key that begins Key. It
// does not build the table; both callers in this document build it first. Returns -1 for a null
// Key or when nothing matches.
int dpconstant_search(const char* Key, const DPConstant** pdpconstant, int mode) {
  if (pdpconstant) *pdpconstant = nullptr;
  if (!Key) return -1;
  const DPConstant* found = nullptr;
  if (mode == 0) {
    const std::string_view key(Key);
    auto it = std::lower_bound(DPConstantRoot.begin(), DPConstantRoot.end(), key, key_greater);
    if (it != DPConstantRoot.end() && it->Key == key) found = &*it;
  } else {
    // The longest key that begins Key: try the candidate lengths from the longest down.
    const size_t available = strnlen(Key, DPConstantMaxKeyLen);
    // An empty text gives no candidate length and so returns -1.
    for (size_t len = available; len > 0 && !found; len--) {
      const std::string_view key(Key, len);
      auto it = std::lower_bound(DPConstantRoot.begin(), DPConstantRoot.end(), key, key_greater);
      if (it != DPConstantRoot.end() && it->Key == key) found = &*it;
    }
  }
  if (!found) return -1;
  if (numio_debug_level() > 0) print_entry_found(*found);
  if (pdpconstant) *pdpconstant = found;
  return 0;
}

// Prints nothing for level 0 or below or for a null stream. The verbose form also shows each
// entry's neighbours, which makes the descending order visible.
int dpconstant_print(FILE* out, int level, int verbose) {
  if (level <= 0 || !out) return 0;
  for (size_t i = 0; i < DPConstantRoot.size(); i++) {
    const DPConstant& c = DPConstantRoot[i];
    if (verbose) {
      std::fprintf(out, "   --------------------------------\n");
      std::fprintf(out, "   Key          = '%s'\n", c.Key.c_str());
      std::fprintf(out, "   Value        = %.15g\n", c.Value);
      std::fprintf(out, "   Quantity     = '%s'\n", c.Quantity.c_str());
      std::fprintf(out, "   Unit         = '%s'\n", c.Unit.c_str());
      std::fprintf(out, "   Previous Key = '%s'\n", i > 0 ? DPConstantRoot[i - 1].Key.c_str() : "");
      std::fprintf(out, "   Next Key     = '%s'\n",
                   i + 1 < DPConstantRoot.size() ? DPConstantRoot[i + 1].Key.c_str() : "");
      continue;
    }
    const bool unit = !c.Unit.empty(), quantity = !c.Quantity.empty();
    if (unit && quantity)
      std::fprintf(out, "   '%s' = %lg %s (%s)\n", c.Key.c_str(), c.Value, c.Unit.c_str(),
                   c.Quantity.c_str());
    else if (quantity)
      std::fprintf(out, "   '%s' = %lg (%s)\n", c.Key.c_str(), c.Value, c.Quantity.c_str());
    else if (unit)
      std::fprintf(out, "   '%s' = %lg %s\n", c.Key.c_str(), c.Value, c.Unit.c_str());
    else
      std::fprintf(out, "   '%s' = %lg\n", c.Key.c_str(), c.Value);
  }
  if (verbose && !DPConstantRoot.empty())
    std::fprintf(out, "   --------------------------------\n");
  return 0;
}

// Empties the table and resets the bound and the flag, so the next dpconstant_init builds it anew;
// pointers handed out earlier no longer point into the table.
int dpconstant_free() {
  DPConstantRoot.clear();
  DPConstantRoot.shrink_to_fit();
  DPConstantMaxKeyLen = 0;
  DPConstantInit = 0;
  return 0;
}
