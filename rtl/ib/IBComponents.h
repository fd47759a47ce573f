// Database statements and cursors over the Firebird client library. A database is named by a
// file path (the embedded engine opens it in-process) or by "host:path" (a server).
#pragma once

#include "rtl/Classes.h"
#include "rtl/System.h"

#include <memory>
#include <string_view>
#include <vector>

namespace Firebird {
class IAttachment;
class ITransaction;
class IStatement;
class IResultSet;
class IMessageMetadata;
} // namespace Firebird

namespace kx {

// Errors reported by the database client library; the message is the library's own text.
class EIB_Error : public Exception {
public:
    EIB_Error(UnicodeString aMessage, int64_t aErrorCode)
        : Exception(std::move(aMessage)), FErrorCode(aErrorCode) {}
    int64_t ErrorCode() const noexcept { return FErrorCode; }

private:
    int64_t FErrorCode;
};

struct TIB_ConnectParams {
    // Empty user and password: the client library's defaults (ISC_USER/ISC_PASSWORD, or the
    // embedded engine's trusted local access). Both are UTF-8, whatever the locale.
    AnsiString UserName;
    AnsiString Password;
    // Connection character set: text columns cross the boundary as code-page-1252 bytes.
    AnsiString CharSet = "WIN1252";
    // Page size for a new database; 0 keeps the engine's default.
    int32_t PageSize = 0;
};

class TIB_Statement;

class TIB_Connection {
public:
    TIB_Connection();
    ~TIB_Connection();
    TIB_Connection(const TIB_Connection&) = delete;
    TIB_Connection& operator=(const TIB_Connection&) = delete;

    // The database's file name goes to the engine as UTF-8, whatever the process's locale; the
    // error of a failed attach or create names it as given.
    void CreateDatabase(const UnicodeString& aDatabase, const TIB_ConnectParams& aParams = {});
    void Connect(const UnicodeString& aDatabase, const TIB_ConnectParams& aParams = {});
    // Rolls back an open transaction and detaches.
    void Disconnect();
    // Drops the connected database file and detaches.
    void DropDatabase();
    bool Connected() const noexcept { return FAttachment != nullptr; }

    // Runs one SQL statement without parameters or results (DDL, for example) in the
    // current transaction.
    void ExecuteImmediate(const UnicodeString& aSql);

    void StartTransaction();
    void Commit();
    void Rollback();
    bool InTransaction() const noexcept { return FTransaction != nullptr; }

    // SQL text in the connection's character set (WIN1252: code page 1252; otherwise UTF-8). A
    // character the set cannot carry raises EIB_Error.
    std::string SqlText(const UnicodeString& aSql) const;

    Firebird::IAttachment* Attachment() const;
    // The current transaction, started on first use.
    Firebird::ITransaction* Transaction();

private:
    friend class TIB_Column;
    friend class TIB_Statement;
    friend class TIB_Cursor;
    void Attach(const UnicodeString& aDatabase, const TIB_ConnectParams& aParams, bool aCreate);
    // Runs a client-library call on this connection's objects; its failure raises EIB_Error, and
    // a failure that says the server is gone ends the connection first.
    template <class F> auto Call(F&& aCall);
    // Lets go of the attachment and transaction of a server that is gone: not connected after.
    void EndLost() noexcept;
    // Text the connection gives in its character set (the engine's message texts, column names,
    // column text), as UTF-16.
    UnicodeString Text(std::string_view aBytes) const;
    Firebird::IAttachment* FAttachment = nullptr;
    Firebird::ITransaction* FTransaction = nullptr;
    AnsiString FCharSet = TIB_ConnectParams().CharSet;
    // The statements and cursors made on this connection.
    std::vector<TIB_Statement*> FStatements;
};

enum TIB_BlobStreamMode { bsmRead, bsmWrite, bsmReadWrite };

// One input parameter of a statement or one result column of a cursor.
class TIB_Column {
public:
    // Field name as 8-bit text (the column's name, or the parameter's name).
    const AnsiString& FieldName() const noexcept { return FName; }
    int32_t Index() const noexcept { return FIndex; }
    // The column's SQL type code without the nullable bit, sub-type, scale and byte length.
    uint32_t SQLType() const noexcept { return FType; }
    int32_t SQLSubType() const noexcept { return FSubType; }
    int32_t SQLScale() const noexcept { return FScale; }
    uint32_t SQLLength() const noexcept { return FLength; }
    bool IsBlob() const noexcept;
    bool IsText() const noexcept;

    bool IsNull() const;
    // Sets the column to NULL.
    void Clear();

    int32_t AsInteger() const;
    void SetAsInteger(int32_t aValue);
    int64_t AsInt64() const;
    void SetAsInt64(int64_t aValue);
    double AsFloat() const;
    void SetAsFloat(double aValue);
    TDateTime AsDateTime() const;
    void SetAsDateTime(TDateTime aValue);
    // Text as code-page-1252 bytes (the connection's character set).
    AnsiString AsString() const;
    // The bytes AsString gives for a CHAR or VARCHAR column (none for NULL), seen in the row
    // buffer without a copy and valid until the next fetch or write; false for other types.
    bool TextBytes(std::string_view& aBytes) const;
    void SetAsString(const AnsiString& aValue);

    // Blob columns: size in bytes (0 for NULL), whole content, new content.
    int64_t BlobSize() const;
    TBytes ReadBlob() const;
    void WriteBlob(const TBytes& aValue);
    // A stream over the blob: bsmRead gives its content; bsmWrite (parameters only) starts empty
    // and becomes the column's new content when the stream is freed; bsmReadWrite starts with
    // the content and writes back likewise.
    std::unique_ptr<TStream> CreateBlobStream(TIB_BlobStreamMode aMode);

private:
    friend class TIB_Statement;
    friend class TIB_Cursor;
    TIB_Column(TIB_Statement& aOwner, bool aInput, int32_t aIndex);
    // Text in the connection's character set (the column's name and text) as UTF-16.
    UnicodeString Text(std::string_view aBytes) const;
    unsigned char* Data() const;
    // The stored value of a SMALLINT, INTEGER or BIGINT column, unscaled; storing checks the range.
    int64_t RawInteger() const;
    void StoreRawInteger(int64_t aRaw);
    short* NullIndicator() const;
    void SetNotNull();
    TIB_Statement& FOwner;
    bool FInput;
    int32_t FIndex;
    AnsiString FName;
    uint32_t FType = 0;
    int32_t FSubType = 0;
    int32_t FScale = 0;
    uint32_t FLength = 0;
    uint32_t FCharSet = 0;
    unsigned FOffset = 0;
    unsigned FNullOffset = 0;
    // The connection's text is code page 1252 (otherwise UTF-8); kept from when the column was
    // made, for messages raised after the connection is gone.
    bool FCp1252Text;
    // Blob content written before Execute, and blob content read on first use.
    bool FHasPendingBlob = false;
    TBytes FPendingBlob;
    mutable bool FBlobLoaded = false;
    mutable TBytes FBlobCache;
};

// A prepared statement. Its columns are its input parameters, written as ":NAME" in the SQL
// text and named by that name (an INSERT or UPDATE names them as the table's columns).
class TIB_Statement {
public:
    TIB_Statement(TIB_Connection& aConnection, const UnicodeString& aSql = {});
    virtual ~TIB_Statement();
    TIB_Statement(const TIB_Statement&) = delete;
    TIB_Statement& operator=(const TIB_Statement&) = delete;

    void SetSQL(const UnicodeString& aSql);
    const UnicodeString& SQL() const noexcept { return FSql; }
    void Prepare();
    bool Prepared() const noexcept { return FStatement != nullptr; }
    void Unprepare();

    int32_t ParamCount();
    TIB_Column& Params(int32_t aIndex);
    TIB_Column* FindParam(const AnsiString& aName);
    TIB_Column& ParamByName(const AnsiString& aName);

    // The columns that record routines read and write: parameters here, result columns for a
    // cursor.
    virtual int32_t FieldCount();
    virtual TIB_Column& Fields(int32_t aIndex);
    TIB_Column* FindField(const AnsiString& aName);
    TIB_Column& FieldByName(const AnsiString& aName);

    // Runs the statement with the current parameter values.
    void Execute();

    TIB_Connection& Connection() const noexcept { return FConnection; }

protected:
    friend class TIB_Column;
    friend class TIB_Connection;
    void FlushBlobParams();
    // Lets go of the statement's objects of a lost attachment, keeping its columns (and what
    // they last held) until it is prepared anew.
    virtual void DropServerObjects() noexcept;
    void ClearColumns() noexcept;
    TIB_Connection& FConnection;
    // Set when the connection is gone before the statement.
    bool FOrphaned = false;
    UnicodeString FSql;
    std::vector<AnsiString> FParamNames;
    Firebird::IStatement* FStatement = nullptr;
    Firebird::IMessageMetadata* FInMeta = nullptr;
    Firebird::IMessageMetadata* FOutMeta = nullptr;
    std::vector<unsigned char> FInBuffer;
    std::vector<unsigned char> FOutBuffer;
    std::vector<std::unique_ptr<TIB_Column>> FParams;
    std::vector<std::unique_ptr<TIB_Column>> FColumns;
};

// A statement with a result set, walked forward one row at a time.
class TIB_Cursor : public TIB_Statement {
public:
    using TIB_Statement::TIB_Statement;
    ~TIB_Cursor() override;

    // Opens the result set and fetches its first row.
    void First();
    void Next();
    bool Eof() const noexcept { return FEof; }
    bool Active() const noexcept { return FResultSet != nullptr; }
    void Close();

    int32_t FieldCount() override;
    TIB_Column& Fields(int32_t aIndex) override;

protected:
    void DropServerObjects() noexcept override;

private:
    void Fetch();
    Firebird::IResultSet* FResultSet = nullptr;
    bool FEof = true;
};

// SQL text with ":NAME" parameters replaced by "?" and the names in order of appearance.
// Quoted strings, alternative literals (q'{...}'), quoted identifiers and comments are left as
// they are.
std::pair<std::string, std::vector<AnsiString>> ParseNamedParams(const std::string& aSql);

} // namespace kx
