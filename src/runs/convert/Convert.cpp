/*
 * Converts by loading the whole input into an index, then handing its records one by one, in index
 * order, to a format writer whose bytes go to the output file. Each name is first brought to the
 * target's text encoding. The first step to give a reason, conversion, Refusal or Add, leaves the
 * record out.
 */
#include "runs/convert/Convert.h"

#include <cstdio>
#include <memory>

#include "core/Cp1251.h"
#include "core/IdentIndex.h"
#include "core/RecordLine.h"
#include "core/Utf8.h"
#include "platform/Error.h"
#include "platform/FileSystem.h"
#include "platform/OutputFile.h"
#include "runs/export/Export.h"

namespace morvelin {

namespace {

// Why Windows-1251 cannot hold a UTF-8 name, "" when it can.
std::string Cp1251Fault(std::string_view name) {
  for (std::size_t i = 0; i < name.size();) {
    const Utf8Char c = Utf8CharAt(name, i);
    // Returning here also keeps the loop finite: a length of 0 would never advance i.
    if (c.length == 0) return "bytes that are not UTF-8";
    if (c.length > 1 && !Cp1251CanHold(name.substr(i, c.length))) {
      char text[64];
      std::snprintf(text, sizeof text, "a character Windows-1251 cannot encode (U+%04X)",
                    static_cast<unsigned>(c.code));
      return text;
    }
    i += c.length;
  }
  return {};
}

}  // namespace

ConvertResult ConvertDatabase(const ConvertSettings& settings, ConvertObserver* observer) {
  if (SameFile(settings.input, settings.output)) {
    throw Error(FileErrorText(kCannotCreate, settings.output,
                              "it is the database being converted, which would be lost"));
  }
  const IdentIndex index = LoadIdentIndex({settings.input}, settings.encoding);
  const LoadedDatabase& input = index.Databases().front();
  ConvertResult result;
  result.input_format = input.format;
  result.records = index.RecordCount();

  ExportSettings header_source;
  header_source.output_path = settings.output;
  // Otherwise the header stays empty and ExportHeader fills it from output_path: "/a/list.dat"
  // gives the name "list".
  if (input.format == DatabaseFormat::kLogiqx || input.format == DatabaseFormat::kClrMamePro)
    header_source.header = input.header;
  OutputFile out(settings.output);
  const std::unique_ptr<DatabaseWriter> writer =
      MakeDatabaseWriter(settings.format, ExportHeader(header_source),
                         [&](std::string_view bytes) { out.Write(bytes); });
  const bool to_cp1251 = WritesCp1251(settings.format);
  for (std::size_t r = 0; r < index.RecordCount(); ++r) {
    const IdentRecord record = index.RecordAt(r);
    const bool utf8 = index.NameEncodingOf(r) == NameEncoding::kUtf8;
    std::string name(record.NameField);
    std::string why;
    // Encoding is decided per record, as one input may mix both; where record and target agree,
    // the bytes pass unchanged.
    if (to_cp1251 && utf8) {
      why = Cp1251Fault(name);
      if (why.empty()) name = NativeToCp1251(name);
    } else if (!to_cp1251 && !utf8) {
      name = Cp1251ToNative(name);
    }
    const OutRecord out_record{record.CrcField, record.SizeField, name, index.RomName(r)};
    // A name that failed conversion is still UTF-8, so it must not reach the writer.
    if (why.empty()) why = writer->Refusal(out_record);
    if (why.empty()) why = writer->Add(out_record);
    if (!why.empty()) {
      ++result.refused;
      // NativeName is asked again because name may already be Windows-1251 here.
      if (observer) observer->Refused(r, index.NativeName(r), why);
    }
  }
  // Finish must precede Commit, so that whatever it still writes is in the file that replaces the
  // old one.
  writer->Finish();
  out.Commit();
  result.written = result.records - result.refused;
  return result;
}

}  // namespace morvelin
