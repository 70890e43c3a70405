// A 64-bit Free Pascal program that loads pilote8.so or pilote16.so with
// dynlibs, as a teacher's own program does, and speaks pilote_host's line
// protocol (tests/host/README.md): after the load, one call per line of
// standard input, each answered at once, so a test can change the board
// between two calls.
//
//   fpc_host [--lines] [--times] [--fds] LIBRARY
//
// The floating-point traps stay as FPC sets them at start-up: invalid
// operation, division by zero and overflow raise an exception (and end the
// program) instead of giving a NaN or an infinity. Each call must leave the
// SSE and x87 control words as they were; a call that does not is reported
// on an "error" line before its answer.
//
// Status: 0 when every call ran, 1 when the library cannot be loaded or lacks
// an export, 2 for a bad command line.
program fpc_host;

{$mode objfpc}{$H+}
{$macro on}

uses
  cwstring, // the C library's iconv, for pilote8's ISO-8859-15
  dynlibs, sysutils, baseunix;

type
  EHostError = class(Exception);

  TExportRow = record
    name: string[16];
    convention: string[8];
    result: string[1];      // i int32, d double, t text
    parameters: string[2];  // one letter per parameter, as for result
  end;

{$i exports_table.inc}

const
  ISO_8859_15 = 28605;

var
  width: Integer;
  numbers: TFormatSettings;

function IntArg(const s: string): Int32;
var
  v: Int64;
  code: Integer;
begin
  Val(s, v, code);
  if (code <> 0) or (v < Low(Int32)) or (v > High(Int32)) then
    raise EHostError.Create('not an int32: ' + s);
  Result := v;
end;

function DoubleArg(const s: string): Double;
begin
  if not TryStrToFloat(s, Result, numbers) then
    raise EHostError.Create('not a double: ' + s);
end;

function ShowInt(v: Int32): string;
begin
  Result := 'int32 ' + IntToStr(v);
end;

function ShowDouble(v: Double): string;
begin
  Result := 'double ' + FloatToStr(v, numbers);
end;

// The text as UTF-8 in quotes, then each unit in hex, as pilote_host shows
// it: pilote8's bytes are ISO-8859-15, pilote16's units UTF-16.
function ShowText(p: Pointer): string;
var
  latin: RawByteString;
  readable: UTF8String;
  units: string;
  i: Integer;
begin
  if p = nil then
    Exit('text null');
  units := '';
  if width = 16 then
  begin
    readable := UTF8Encode(UnicodeString(PWideChar(p)));
    i := 0;
    while PWord(p)[i] <> 0 do
    begin
      units := units + ' ' + IntToHex(PWord(p)[i], 4);
      Inc(i);
    end;
  end
  else
  begin
    latin := PAnsiChar(p);
    for i := 1 to Length(latin) do
      units := units + ' ' + IntToHex(Ord(latin[i]), 2);
    SetCodePage(latin, ISO_8859_15, False);  // what the bytes are
    SetCodePage(latin, CP_UTF8, True);       // converted
    readable := latin;
  end;
  Result := 'text "';
  for i := 1 to Length(readable) do
    case readable[i] of
      '"', '\': Result := Result + '\' + readable[i];
      #0..#31, #127: Result := Result + '\x' + IntToHex(Ord(readable[i]), 2);
    else
      Result := Result + readable[i];
    end;
  Result := Result + '" units' + units;
end;

{$calling stdcall}
{$define CALL_FORM := CallStdcall}
{$i call_form.inc}
{$calling cdecl}
{$define CALL_FORM := CallCdecl}
{$i call_form.inc}
{$calling default}

function FindRow(const name: string; out row: TExportRow): Boolean;
var
  r: TExportRow;
begin
  for r in kExports do
    if r.name = name then
    begin
      row := r;
      Exit(True);
    end;
  Result := False;
end;

procedure Say(const line: string);
begin
  WriteLn(line);
  Flush(Output);
end;

// The character devices the process holds beyond its standard streams.
procedure SayDevices;
var
  fd: Integer;
  line, target: string;
  info: Stat;
begin
  line := 'fds';
  for fd := 3 to 1023 do
    if (FpFStat(fd, info) = 0) and fpS_ISCHR(info.st_mode) then
    begin
      target := FpReadLink('/proc/self/fd/' + IntToStr(fd));
      if target <> '' then
        line := line + ' ' + target;
    end;
  Say(line);
end;

// The controls only: MXCSR's six flags are left out, since the host's own
// formatting of a result (FloatToStr) may raise the precision flag.
function ControlWords: string;
begin
  Result := 'MXCSR ' + IntToHex(GetMXCSR and not $3F, 4) + ', x87 ' + IntToHex(Get8087CW, 4);
end;

// Runs one line's call; false when the library lacks its export.
function RunLine(lib: TLibHandle; const text: string; times: Boolean): Boolean;
var
  words: TStringArray;
  row: TExportRow;
  f: Pointer;
  before, answer: string;
  started: QWord;
begin
  Result := True;
  words := text.Split([' ', #9], TStringSplitOptions.ExcludeEmpty);
  if Length(words) = 0 then
    Exit;
  if not FindRow(words[0], row) then
  begin
    Say('error unknown export: ' + words[0]);
    Exit;
  end;
  if Length(words) - 1 <> Length(row.parameters) then
  begin
    Say('error ' + words[0] + ' takes ' + IntToStr(Length(row.parameters)) + ' argument(s)');
    Exit;
  end;
  f := GetProcAddress(lib, words[0]);
  if f = nil then
  begin
    WriteLn(StdErr, 'fpc_host: the library does not export ', words[0]);
    Exit(False);
  end;
  before := ControlWords;
  started := GetTickCount64;
  try
    if row.convention = 'cdecl' then
      answer := CallCdecl(f, row, Copy(words, 1, Length(words) - 1))
    else
      answer := CallStdcall(f, row, Copy(words, 1, Length(words) - 1));
  except
    on e: EHostError do
    begin
      Say('error ' + e.Message);
      Exit;
    end;
  end;
  if ControlWords <> before then
    Say('error ' + words[0] + ' changed the FP controls from ' + before + ' to ' + ControlWords);
  answer := string.Join(' ', words) + ' -> ' + answer;
  if times then
    answer := answer + ' (' + IntToStr(GetTickCount64 - started) + ' ms)';
  Say(answer);
end;

procedure Usage(const why: string);
begin
  WriteLn(StdErr, 'fpc_host: ', why);
  WriteLn(StdErr, 'usage: fpc_host [--lines] [--times] [--fds] LIBRARY');
  Halt(2);
end;

var
  lines, times, devices: Boolean;
  i: Integer;
  path, text: string;
  lib: TLibHandle;
  started: QWord;
begin
  numbers := DefaultFormatSettings;
  numbers.DecimalSeparator := '.';
  numbers.ThousandSeparator := #0;
  lines := False;
  times := False;
  devices := False;
  i := 1;
  while (i <= ParamCount) and ParamStr(i).StartsWith('--') do
  begin
    case ParamStr(i) of
      '--lines': lines := True;
      '--times': times := True;
      '--fds': devices := True;
    else
      Usage('unknown option ' + ParamStr(i));
    end;
    Inc(i);
  end;
  if i <> ParamCount then
    Usage('give one library');
  path := ParamStr(i);
  if Pos('/', path) = 0 then
    path := './' + path;
  if path.EndsWith('16.so') then
    width := 16
  else if path.EndsWith('8.so') then
    width := 8
  else
    Usage('a library named ...8.so or ...16.so');

  // FPC's own start-up state, which every call must leave as it is.
  Say('traps ' + ControlWords);
  started := GetTickCount64;
  lib := LoadLibrary(path);
  if lib = NilHandle then
  begin
    WriteLn(StdErr, 'fpc_host: ', GetLoadErrorStr);
    Halt(1);
  end;
  Say('load ' + path + ' ' + IntToStr(GetTickCount64 - started) + ' ms');
  if devices then
    SayDevices;
  while lines and not EOF(Input) do
  begin
    ReadLn(text);
    if not RunLine(lib, text, times) then
      Halt(1);
  end;
  UnloadLibrary(lib);
  Say('unload ' + path);
  if devices then
    SayDevices;
end.
