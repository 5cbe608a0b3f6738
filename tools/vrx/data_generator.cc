/*
 * Builds a deterministic sample data set for six catalogue files from a DataSetPlan and loads it
 * through FileAdmin. Field values come from draw over the seed, a per-field stream number and the
 * product and record indices, so a given plan yields the same records, apart from the operator's
 * name when the plan has none. generate_data_set checks the plan, counts the records, and refuses
 * or removes existing files. It then pairs each file with a record-writing callback, which
 * GeneratedRecords turns into the input stream that admin.load reads. History records come from
 * HistoryWalk in key order or DayByDayWalk in date order; both share HistoryDays, so their days
 * agree.
 */
#include "tools/vrx/data_generator.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <istream>
#include <span>
#include <streambuf>
#include <string_view>
#include <tuple>
#include <vector>

#include "data/catalogue.h"
#include "data/record.h"
#include "data/record_layouts.h"
#include "platform/shared_areas.h"

namespace vrx::tool {
namespace {

using dravel::Field;
using dravel::FileId;
using dravel::Record;
namespace layout = dravel::layout;

// Stretches the program does not use, filled here with what the rest of the
// system would keep there.
namespace produto_extra {
inline constexpr Field referencia{6, 18};      // maker's reference (alternate key 1)
inline constexpr Field codigo_barras{24, 18};  // EAN-13 (alternate key 2)
inline constexpr Field unidade{82, 6};         // unit (end of alternate key 3)
}  // namespace produto_extra

namespace histval_extra {
inline constexpr Field preco_venda{21, 11};  // cents
inline constexpr Field preco_custo{32, 11};  // cents
inline constexpr Field usuario{43, 20};
inline constexpr Field motivo{63, 30};
}  // namespace histval_extra

// Alternate key 1 of the favourable layout: the product's movements by date
// (product, date, kind, document), generated in ascending order.
namespace histmov_extra {
inline constexpr Field codipro{21, 6};
inline constexpr Field data{27, 8};
inline constexpr Field tipo{35, 1};             // "E" entrada, "S" saida
inline constexpr Field documento{36, 12};       // alternate key 1 ends at 76
inline constexpr Field quantidade{76, 11};      // thousandths
inline constexpr Field valor_unitario{87, 11};  // cents
inline constexpr Field historico{98, 30};
inline constexpr Field usuario{128, 20};
}  // namespace histmov_extra

// Alternate key 1 as a shop keeps it for its period reports: every
// movement by date (date, kind, document, product), so that one product's
// movements lie scattered over the whole index. The fields after the key
// stay where they are.
namespace histmov_by_date {
inline constexpr Field data{21, 8};
inline constexpr Field tipo{29, 1};
inline constexpr Field documento{30, 12};
inline constexpr Field codipro{42, 6};
}  // namespace histmov_by_date

// Windows-1252 texts.
constexpr std::array<std::string_view, 12> kBrandNames = {
    "Ferramentas S\xE3o Jorge", "El\xE9trica Paran\xE1",       "Metal\xFArgica Tiet\xEA",
    "Tintas Ara\xE7\xE1",       "Hidr\xE1ulica Igua\xE7u",     "Parafusos Catarinense",
    "Ferragens Maranh\xE3o",    "Ilumina\xE7\xE3o Potiguar",   "Cer\xE2mica S\xE3o Caetano",
    "Borrachas Uni\xE3o",       "Constru\xE7\xE3o Goi\xE2nia", "Utilidades Rond\xF4nia"};

constexpr std::array<std::string_view, 20> kProductNouns = {"Alicate universal",
                                                            "Chave de fenda",
                                                            "Martelo de unha",
                                                            "Serrote",
                                                            "Trena",
                                                            "Parafuso sextavado",
                                                            "L\xE2mpada LED",
                                                            "Fita isolante",
                                                            "Disjuntor",
                                                            "Tomada 2P+T",
                                                            "Cabo flex\xEDvel",
                                                            "Interruptor simples",
                                                            "Broca para concreto",
                                                            "Lixa d'\xE1gua",
                                                            "Pincel",
                                                            "Rolo de l\xE3",
                                                            "Cadeado",
                                                            "Fechadura",
                                                            "Torneira",
                                                            "Registro de press\xE3o"};

constexpr std::array<std::string_view, 12> kProductQualifiers = {
    "8 pol.", "1/4 x 6", "9W bivolt",  "20A",    "2,5 mm\xB2", "n\xBA 10",
    "3/8",    "cromado", "m\xE9trico", "grande", "pequeno",    "azul"};

constexpr std::array<std::string_view, 5> kUnits = {"UN", "PC", "CX", "KG", "MT"};

constexpr std::array<std::string_view, 4> kPriceReasons = {
    "Reajuste de pre\xE7o", "Promo\xE7\xE3o", "Corre\xE7\xE3o de custo", "Tabela do fornecedor"};

constexpr std::array<std::string_view, 2> kIncomingTexts = {"Compra de fornecedor",
                                                            "Devolu\xE7\xE3o de cliente"};
constexpr std::array<std::string_view, 3> kOutgoingTexts = {
    "Venda balc\xE3o", "Ajuste de invent\xE1rio", "Transfer\xEAncia entre lojas"};

constexpr std::array<std::string_view, 4> kClerks = {"ana.souza", "carlos.lima", "joao.pereira",
                                                     "marta.rocha"};

// A deterministic draw from (seed, stream, a, b): splitmix64 finalisation.
std::uint64_t draw(std::uint64_t seed, std::uint64_t stream, std::uint64_t a, std::uint64_t b = 0) {
  // The four inputs are combined into one word and then mixed by xor-shifts and multiplications;
  // the result depends only on these inputs. The stream numbers used below are 1 to 5 for product
  // fields, 6 and 10 for the days of value and movement histories, and 7 to 9 and 11 for their
  // other fields.
  std::uint64_t x = seed * 0x9E3779B97F4A7C15ULL + stream * 0xBF58476D1CE4E5B9ULL +
                    a * 0x94D049BB133111EBULL + b * 0x2545F4914F6CDD1DULL;
  x ^= x >> 30;
  x *= 0xBF58476D1CE4E5B9ULL;
  x ^= x >> 27;
  x *= 0x94D049BB133111EBULL;
  x ^= x >> 31;
  return x;
}

template <std::size_t N>
std::string_view pick(const std::array<std::string_view, N>& list, std::uint64_t value) {
  // The value is reduced modulo the list size, so any 64-bit draw selects an entry.
  return list[value % N];
}

// Days since 1970-01-01 as YYYYMMDD.
std::uint64_t calendar_date(std::int64_t days) {
  // sys_days turns the day count into a civil date, packed as year*10000 + month*100 + day, so the
  // numbers sort in the same order as the days.
  const std::chrono::year_month_day ymd{std::chrono::sys_days{std::chrono::days{days}}};
  return static_cast<std::uint64_t>(static_cast<int>(ymd.year())) * 10000 +
         std::uint64_t{static_cast<unsigned>(ymd.month())} * 100 + static_cast<unsigned>(ymd.day());
}

// Every product's first history record falls on this day count or up to 399 days after it (see
// HistoryDays::first).
const std::int64_t kFirstDay =
    std::chrono::sys_days{std::chrono::year{2018} / 1 / 1}.time_since_epoch().count();

// Hands `count` records of the record's length to a reader, generating them
// chunk by chunk with `next`, which writes the following record.
class GeneratedRecords : public std::streambuf {
 public:
  using Next = std::function<void(Record&)>;

  // For example, a record length of 128 gives 262144 / 128 = 2048 records per refill; a record
  // longer than 256 KiB still gets one record per chunk.
  GeneratedRecords(std::size_t record_length, std::size_t count, Next next)
      : record_(record_length),
        remaining_(count),
        per_chunk_(std::max<std::size_t>(1, kChunkBytes / record_length)),
        next_(std::move(next)) {
    // Reserving the largest chunk up front keeps later refills from growing the buffer.
    chunk_.reserve(per_chunk_ * record_length);
  }

 protected:
  int_type underflow() override {
    // A byte still pending in the get area is returned without generating anything.
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    // After `count` records the stream reports end of file, which is how admin.load learns that
    // the input is over.
    if (remaining_ == 0) return traits_type::eof();
    const std::size_t n = std::min(per_chunk_, remaining_);
    // By now the previous chunk has been read completely, so its bytes can be dropped and the
    // buffer reused.
    chunk_.clear();
    for (std::size_t i = 0; i < n; ++i) {
      // next_ rewrites the single Record in place, so its bytes are copied out before the
      // following call overwrites them.
      next_(record_);
      const auto bytes = record_.area();
      chunk_.insert(chunk_.end(), bytes.begin(), bytes.end());
    }
    remaining_ -= n;
    // The stream reads from the new chunk until it is used up, and then underflow runs again.
    setg(chunk_.data(), chunk_.data(), chunk_.data() + chunk_.size());
    return traits_type::to_int_type(*gptr());
  }

 private:
  static constexpr std::size_t kChunkBytes = std::size_t{256} * 1024;
  Record record_;
  std::size_t remaining_;
  std::size_t per_chunk_;
  Next next_;
  std::vector<char> chunk_;
};

// Every generator starts from all spaces, so fields it does not set hold blanks.
void fill_spaces(Record& record) { std::fill(record.area().begin(), record.area().end(), ' '); }

std::string ean13(std::uint64_t body) {
  // Twelve digits: the fixed leading digits, then nine digits of body, zero-padded by adding 10^9
  // and dropping the leading 1.
  std::string digits = "789" + std::to_string(1000000000ULL + body % 1000000000ULL).substr(1);
  int sum = 0;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // Digits at even positions from the left weigh 1 and the others 3. The check digit raises the
    // weighted sum to a multiple of ten: a sum of 87 gives 3, and a sum of 90 gives 0.
    sum += (digits[i] - '0') * (i % 2 == 0 ? 1 : 3);
  }
  digits += static_cast<char>('0' + (10 - sum % 10) % 10);
  return digits;
}

// Products are numbered from 0 in the order of their codes: brand after
// brand, or, with interleaved brands, one product of each brand in turn.
std::size_t product_number(std::size_t brand, std::size_t product, const DataSetPlan& plan) {
  // With 12 brands of 8 products, product 3 of brand 2 is number 2*8+3 = 19 brand after brand, or
  // 3*12+2 = 38 interleaved.
  return plan.brands_interleaved ? product * plan.brands + brand
                                 : brand * plan.products_per_brand + product;
}

std::size_t brand_of(std::size_t number, const DataSetPlan& plan) {
  // brand_of and place_in_brand invert product_number: interleaved number 38 gives brand 38 % 12 =
  // 2 and place 38 / 12 = 3.
  return plan.brands_interleaved ? number % plan.brands : number / plan.products_per_brand;
}

std::size_t place_in_brand(std::size_t number, const DataSetPlan& plan) {
  return plan.brands_interleaved ? number / plan.brands : number % plan.products_per_brand;
}

// The days of a product's history records of one kind (`stream`): the first
// some time in the first 400 days, each later one 1 to 9 days after the one
// before it.
class HistoryDays {
 public:
  // plan_ is a reference, so the plan must outlive this object and the walks that contain it.
  HistoryDays(const DataSetPlan& plan, std::uint64_t stream) : plan_(plan), stream_(stream) {}
  std::int64_t first(std::size_t product) const {
    return kFirstDay + static_cast<std::int64_t>(draw(plan_.seed, stream_, product) % 400);
  }
  // The day of record `index` of the product, the one before it being on `day`.
  std::int64_t after(std::int64_t day, std::size_t product, std::size_t index) const {
    // Each step adds 1 to 9 days, so a product's records of one kind fall on strictly increasing
    // days.
    return day + 1 + static_cast<std::int64_t>(draw(plan_.seed, stream_, product, index) % 9);
  }

 private:
  const DataSetPlan& plan_;
  std::uint64_t stream_;
};

// Walks the history records of every product that has them, in key order.
class HistoryWalk {
 public:
  HistoryWalk(const DataSetPlan& plan, std::size_t per_product, std::uint64_t stream)
      : plan_(plan), days_(plan, stream), per_product_(per_product) {}

  static bool has_history(const DataSetPlan& plan, std::size_t product_index) {
    const std::size_t every = plan.products_without_history_every;
    // With every = 5, products 4, 9, 14 and so on (the fifth, the tenth, ...) have no history;
    // every = 0 gives history to all.
    return every == 0 || (product_index + 1) % every != 0;
  }

  // Moves to the next record: sets product(), brand(), index() and day().
  void advance() {
    // The walk stays on the current product while it has records left, each new day drawn from the
    // day before.
    if (started_ && ++index_ < per_product_) {
      day_ = days_.after(day_, product_, index_);
      return;
    }
    // The first call starts at product 0; later calls move past the finished product. Products
    // without history are then skipped. The loads call advance exactly once per counted record, so
    // this skip loop stops at a product that has history.
    if (started_) ++product_;
    started_ = true;
    while (!has_history(plan_, product_)) ++product_;
    index_ = 0;
    day_ = days_.first(product_);
  }

  std::size_t product() const { return product_; }
  std::size_t brand() const { return brand_of(product_, plan_); }
  std::size_t within_brand() const { return place_in_brand(product_, plan_); }
  std::size_t index() const { return index_; }
  std::int64_t day() const { return day_; }

 private:
  const DataSetPlan& plan_;
  HistoryDays days_;
  std::size_t per_product_;
  bool started_ = false;
  std::size_t product_ = 0;
  std::size_t index_ = 0;
  std::int64_t day_ = 0;
};

// The same records as HistoryWalk, in the order a shop writes them: day by
// day (the products of one day in code order).
class DayByDayWalk {
 public:
  DayByDayWalk(const DataSetPlan& plan, std::size_t products, std::size_t per_product,
               std::uint64_t stream)
      : plan_(plan), days_(plan, stream), per_product_(per_product) {
    // With no records per product nothing is queued.
    if (per_product == 0) return;
    for (std::size_t p = 0; p < products; ++p) {
      // Each product with history enters the queue with its first record, on the same day
      // HistoryWalk gives it.
      if (HistoryWalk::has_history(plan, p)) waiting_.push_back({days_.first(p), p, 0});
    }
    // With `later` as the comparator, the front of the heap holds the earliest (day, product)
    // entry, so the heap works as a min-heap.
    std::make_heap(waiting_.begin(), waiting_.end(), later);
  }

  void advance() {
    // pop_heap moves the earliest entry to the back, where it is taken as the current record.
    std::pop_heap(waiting_.begin(), waiting_.end(), later);
    current_ = waiting_.back();
    waiting_.pop_back();
    if (current_.index + 1 < per_product_) {
      const std::size_t index = current_.index + 1;
      // The product's next record is queued with a day derived from the record just taken, so each
      // product's days match HistoryWalk's exactly.
      waiting_.push_back({days_.after(current_.day, current_.product, index), current_.product, index});
      std::push_heap(waiting_.begin(), waiting_.end(), later);
    }
  }

  std::size_t product() const { return current_.product; }
  std::size_t brand() const { return brand_of(current_.product, plan_); }
  std::size_t within_brand() const { return place_in_brand(current_.product, plan_); }
  std::size_t index() const { return current_.index; }
  std::int64_t day() const { return current_.day; }

 private:
  struct Entry {
    std::int64_t day;
    std::size_t product;
    std::size_t index;
  };
  static bool later(const Entry& a, const Entry& b) {
    // Entries on the same day are ordered by product number, which follows code order.
    return std::tie(a.day, a.product) > std::tie(b.day, b.product);
  }
  const DataSetPlan& plan_;
  HistoryDays days_;
  std::size_t per_product_;
  std::vector<Entry> waiting_;  // each product's next record, earliest first
  Entry current_{};
};

template <typename Walk>
void write_history_key(Record& record, const Walk& walk, const DataSetPlan& plan,
                       std::uint64_t compl_2, std::uint64_t compl_3, std::uint64_t compl_4) {
  // The key is the product code and the walk's date, followed by the three complement numbers
  // chosen by the caller.
  record.set_text(layout::history::codipro, product_code(walk.brand(), walk.within_brand(), plan));
  record.set_number(layout::history::compl_1, calendar_date(walk.day()));
  record.set_number(layout::history::compl_2, compl_2);
  record.set_number(layout::history::compl_3, compl_3);
  record.set_number(layout::history::compl_4, compl_4);
}

// One file's record count and the callback that writes each record; GeneratedRecords stops calling
// the callback after `count` records.
struct FileLoad {
  FileId file;
  std::size_t count;
  GeneratedRecords::Next next;
};

}  // namespace

std::string brand_code(std::size_t brand) {
  // For example, brand 0 gives "A01", brand 11 gives "A12", and brand 99 gives n = 100 and so
  // "B00": the letter counts hundreds.
  const std::size_t n = brand + 1;
  std::string code(3, ' ');
  code[0] = static_cast<char>('A' + n / 100);
  code[1] = static_cast<char>('0' + n / 10 % 10);
  code[2] = static_cast<char>('0' + n % 10);
  return code;
}

std::string product_code(std::size_t brand, std::size_t product, const DataSetPlan& plan) {
  const std::size_t n = product_number(brand, product, plan) + 1;
  // Six digits by the same add-and-drop padding, wrapping past 999999; number 19 becomes "000020".
  return std::to_string(1000000 + n % 1000000).substr(1);
}

std::size_t brand_complement(std::size_t brand, std::size_t product, const DataSetPlan& plan) {
  const std::size_t every = plan.brand_key_repeat_every;
  while (every != 0 && product > 0 && (product + 1) % every == 0) --product;
  // Only product number 0 of the whole set gets 0; every other product gets its (possibly
  // stepped-back) place plus one.
  return product_number(brand, product, plan) == 0 ? 0 : product + 1;
}

std::string brand_description(std::size_t brand) {
  std::string text(kBrandNames[brand % kBrandNames.size()]);
  // After the names run out they repeat with a numeral: brand 13 gives the second name followed by
  // " 2".
  if (brand >= kBrandNames.size()) text += " " + std::to_string(brand / kBrandNames.size() + 1);
  return text;
}

DataSetPlan demo_plan() {
  DataSetPlan plan;
  // Counts for this plan: 96 products, of which every fifth (19) has no history. That leaves 77
  // products with history, hence 308 value and 462 movement records.
  plan.brands = 12;
  plan.products_per_brand = 8;
  plan.value_history_per_product = 4;
  plan.movement_history_per_product = 6;
  plan.products_without_history_every = 5;
  return plan;
}

Status plan_problem(const DataSetPlan& plan) {
  if (plan.brands > kMaxBrands) {
    return Status::invalid_argument("at most " + std::to_string(kMaxBrands) + " brands");
  }
  if (plan.brands * plan.products_per_brand > kMaxProducts) {
    return Status::invalid_argument("at most " + std::to_string(kMaxProducts) + " products");
  }
  if (plan.value_history_per_product > 100000 || plan.movement_history_per_product > 100000) {
    return Status::invalid_argument("at most 100000 history records of each kind per product");
  }
  return Status();
}

Result<DataSetCounts> generate_data_set(FileAdmin& admin, const DataSetPlan& plan) {
  // An invalid plan is rejected before anything is counted or touched.
  if (Status problem = plan_problem(plan); !problem.ok()) return problem;

  DataSetCounts counts;
  counts.brands = plan.brands;
  counts.products = plan.brands * plan.products_per_brand;
  for (std::size_t p = 0; p < counts.products; ++p) {
    if (!HistoryWalk::has_history(plan, p)) ++counts.products_without_history;
  }
  const std::size_t with_history = counts.products - counts.products_without_history;
  counts.value_history = with_history * plan.value_history_per_product;
  counts.movement_history = with_history * plan.movement_history_per_product;
  const std::string user = plan.user_name.empty() ? vantrexo::operator_user_name() : plan.user_name;
  counts.user_name = user.substr(0, layout::usuario::usu_nome.length);
  // The name is cut to the field's length and trailing spaces are dropped. A name of spaces only
  // becomes empty, because find_last_not_of returns npos and npos + 1 wraps to 0.
  counts.user_name.erase(counts.user_name.find_last_not_of(' ') + 1);

  // Existing files: refuse, or remove them all before anything is written.
  for (FileId id : dravel::kAllFiles) {
    // Every file is checked before the first load. Without replace_existing, an existing file
    // stops the run before anything is removed or written.
    const FileDescription& description = dravel::describe(id);
    const Result<bool> there = admin.exists(description);
    if (!there.ok()) return there.status().prefixed(description.name);
    if (!*there) continue;
    if (!plan.replace_existing) {
      return Status::already_exists(description.name + ": exists already");
    }
    if (Status removed = admin.remove(description); !removed.ok()) {
      return removed.prefixed(description.name);
    }
  }

  const DataSetPlan& s = plan;
  std::vector<FileLoad> loads;
  // The loads run in the order pushed. Each callback fills one record per call and keeps its
  // position in its own mutable captures.
  loads.push_back({FileId::paramet, 1, [](Record& r) {
                     fill_spaces(r);
                     r.set_text(layout::paramet::par_chave, "1");
                   }});
  // counts is captured by reference; it is read only during the loads below, before it is
  // returned.
  loads.push_back({FileId::usuario, 1, [&counts](Record& r) {
                     fill_spaces(r);
                     r.set_text(layout::usuario::usu_nome, counts.user_name);
                   }});
  loads.push_back({FileId::tabemar, s.brands, [brand = std::size_t{0}](Record& r) mutable {
                     fill_spaces(r);
                     r.set_text(layout::tabemar::mar_codimar, brand_code(brand));
                     r.set_text(layout::tabemar::mar_descmar, brand_description(brand));
                     ++brand;
                   }});
  loads.push_back({FileId::produto, counts.products, [&s, p = std::size_t{0}](Record& r) mutable {
                     const std::size_t brand = brand_of(p, s);
                     const std::size_t j = place_in_brand(p, s);
                     fill_spaces(r);
                     r.set_text(layout::produto::pro_codipro, product_code(brand, j, s));
                     r.set_text(produto_extra::referencia,
                                brand_code(brand) + "-" +
                                    std::to_string(10000 + draw(s.seed, 1, p) % 90000));
                     r.set_text(produto_extra::codigo_barras, ean13(draw(s.seed, 2, p)));
                     std::string description(pick(kProductNouns, draw(s.seed, 3, p)));
                     description += ' ';
                     description += pick(kProductQualifiers, draw(s.seed, 4, p));
                     r.set_text(layout::produto::pro_descpro, description);
                     r.set_text(produto_extra::unidade, pick(kUnits, draw(s.seed, 5, p)));
                     r.set_text(layout::produto::pro_codimar, brand_code(brand));
                     r.set_number(layout::produto::pro_compl_marca, brand_complement(brand, j, s));
                     ++p;
                   }});
  // Both this factory and movement_history take either walk type by value, so one field-writing
  // body serves both record orders.
  auto value_history = [&s](auto walk) {
    return [&s, walk = std::move(walk)](Record& r) mutable {
      walk.advance();
      fill_spaces(r);
      // compl_2 is the record's index within its product, kept below 10000; compl_3 is 1 and
      // compl_4 is 0.
      write_history_key(r, walk, s, walk.index() % 10000, 1, 0);
      const std::uint64_t cents = 100 + draw(s.seed, 7, walk.product(), walk.index()) % 50000;
      r.set_number(histval_extra::preco_venda, cents);
      // The cost is 60% of the sale price, truncated: 1299 cents gives 779.
      r.set_number(histval_extra::preco_custo, cents * 6 / 10);
      r.set_text(histval_extra::usuario,
                 pick(kClerks, draw(s.seed, 8, walk.product(), walk.index())));
      r.set_text(histval_extra::motivo,
                 pick(kPriceReasons, draw(s.seed, 9, walk.product(), walk.index())));
    };
  };
  auto movement_history = [&s](auto walk) {
    return [&s, walk = std::move(walk)](Record& r) mutable {
      walk.advance();
      const std::uint64_t h = draw(s.seed, 11, walk.product(), walk.index());
      // For example, h % 10 = 3 and (h / 10) % 60 = 25 give 1125.
      const std::uint64_t time = 800 + (h % 10) * 100 + (h / 10) % 60;  // HHMM, 08:00-17:59
      fill_spaces(r);
      write_history_key(r, walk, s, time, 1, 0);
      // Holds for about one draw in three; the other movements are outgoing.
      const bool entrada = (h >> 8) % 3 == 0;
      const std::string kind = entrada ? "E" : "S";
      const std::string document =
          "NF " + std::to_string(1000000000 + (h >> 12) % 1000000000).substr(1);
      const std::string product = product_code(walk.brand(), walk.within_brand(), s);
      // The flag only decides which layout the leading key fields follow; the fields after the key
      // are written at the same places either way.
      if (s.movements_by_date) {
        r.set_number(histmov_by_date::data, calendar_date(walk.day()));
        r.set_text(histmov_by_date::tipo, kind);
        r.set_text(histmov_by_date::documento, document);
        r.set_text(histmov_by_date::codipro, product);
      } else {
        r.set_text(histmov_extra::codipro, product);
        r.set_number(histmov_extra::data, calendar_date(walk.day()));
        r.set_text(histmov_extra::tipo, kind);
        r.set_text(histmov_extra::documento, document);
      }
      // One to 200 whole units, stored in thousandths.
      r.set_number(histmov_extra::quantidade, (1 + (h >> 16) % 200) * 1000);
      r.set_number(histmov_extra::valor_unitario, 100 + (h >> 24) % 50000);
      r.set_text(histmov_extra::historico,
                 entrada ? pick(kIncomingTexts, h >> 32) : pick(kOutgoingTexts, h >> 32));
      r.set_text(histmov_extra::usuario, pick(kClerks, h >> 40));
    };
  };
  // Both walks produce the same set of records and differ only in order; streams 6 and 10 keep
  // value and movement days independent.
  if (s.histories_day_by_day) {
    loads.push_back({FileId::histval, counts.value_history,
                     value_history(DayByDayWalk(s, counts.products, s.value_history_per_product, 6))});
    loads.push_back(
        {FileId::histmov, counts.movement_history,
         movement_history(DayByDayWalk(s, counts.products, s.movement_history_per_product, 10))});
  } else {
    loads.push_back({FileId::histval, counts.value_history,
                     value_history(HistoryWalk(s, s.value_history_per_product, 6))});
    loads.push_back({FileId::histmov, counts.movement_history,
                     movement_history(HistoryWalk(s, s.movement_history_per_product, 10))});
  }

  for (FileLoad& load : loads) {
    const FileDescription& description = dravel::describe(load.file);
    // The callback moves into GeneratedRecords, and admin.load reads the generated records through
    // the istream wrapped around it.
    GeneratedRecords records(description.record_length, load.count, std::move(load.next));
    std::istream in(&records);
    LoadProgress progress;
    // Progress is forwarded only when the plan asks for it, with the file's name added.
    if (plan.progress) {
      progress = [&](std::size_t so_far) { plan.progress(description.name, so_far); };
    }
    const Result<std::size_t> loaded = admin.load(description, in, progress);
    if (!loaded.ok()) return loaded.status().prefixed(description.name);
    // A load that succeeds with a different record count is reported as damaged, giving both
    // numbers.
    if (*loaded != load.count) {
      return Status::damaged(description.name + ": loaded " + std::to_string(*loaded) + " of " +
                             std::to_string(load.count) + " records");
    }
  }
  return counts;
}

}  // namespace vrx::tool
