/*
 * Implements HTTP requests with libcurl on a single background thread. CreateRequest builds an
 * FCurlHttpRequest with the configured timeout and an optional extra CA file, and ProcessRequest
 * moves it from NotStarted to Processing and queues it. The thread performs queued requests in
 * order and posts Complete to the game-thread task queue, where the completion delegate runs with
 * the response. Status is atomic because the HTTP thread writes it while the game thread may read
 * it. Destroying the thread object sets a stop flag that ends the loop and also aborts a transfer
 * already in progress, through curl's progress callback.
 */
#include "HttpModule.h"

#include "Async/TaskGraphInterfaces.h"
#include "CoreGlobals.h"
#include "Misc/ConfigCacheIni.h"

#include <atomic>
#include <condition_variable>
#include <curl/curl.h>
#include <deque>
#include <mutex>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <string>
#include <thread>
#include <vector>

namespace
{
class FCurlHttpResponse : public IHttpResponse
{
public:
    FCurlHttpResponse(int32 InCode, FString InURL, std::string InBody)
        : Code(InCode), URL(std::move(InURL)), Body(std::move(InBody))
    {
    }
    int32 GetResponseCode() const override { return Code; }
    // The body is read as a C string, so the text stops at the first NUL byte.
    FString GetContentAsString() const override { return FString(UTF8_TO_TCHAR(Body.c_str())); }
    FString GetURL() const override { return URL; }

private:
    int32 Code;
    FString URL;
    std::string Body;
};

class FCurlHttpRequest : public IHttpRequest, public std::enable_shared_from_this<FCurlHttpRequest>
{
public:
    void SetVerb(const FString& InVerb) override { Verb = InVerb; }
    void SetURL(const FString& InURL) override { URL = InURL; }
    void SetHeader(const FString& Name, const FString& Value) override
    {
        // Stored as ready "Name: Value" lines for curl's header list. Setting a name twice sends
        // it twice.
        Headers.push_back(ToUtf8String(Name) + ": " + ToUtf8String(Value));
    }
    void SetContentAsString(const FString& Content) override { Body = ToUtf8String(Content); }
    FString GetVerb() const override { return Verb; }
    FString GetURL() const override { return URL; }
    FHttpRequestCompleteDelegate& OnProcessRequestComplete() override { return Delegate; }
    bool ProcessRequest() override;
    EHttpRequestStatus::Type GetStatus() const override { return Status.load(); }
    FHttpResponsePtr GetResponse() const override { return Response; }

    // On the HTTP thread.
    void Perform(const std::atomic<bool>& bStopping);
    // On the game thread.
    void Complete();

    // When empty, only the default trust store is used.
    std::string CaFile;
    // In seconds. Perform converts it to milliseconds for curl.
    float Timeout = 30.0f;

private:
    FString Verb = TEXT("GET");
    FString URL;
    std::vector<std::string> Headers;
    std::string Body;
    FHttpRequestCompleteDelegate Delegate;
    std::atomic<EHttpRequestStatus::Type> Status{EHttpRequestStatus::NotStarted};
    FHttpResponsePtr Response;
};

// One thread runs the requests in the order they were started.
class FHttpThread
{
public:
    FHttpThread()
    {
        // Runs once, on first use of HttpThread, before the worker can call into curl.
        curl_global_init(CURL_GLOBAL_DEFAULT);
        Thread = std::thread([this] { Run(); });
    }
    ~FHttpThread()
    {
        {
            std::lock_guard<std::mutex> Guard(Lock);
            // The flag is set under the lock so the worker cannot miss the wakeup between its
            // check and its wait. Requests still queued are dropped without Complete.
            bStopping = true;
        }
        Wake.notify_all();
        Thread.join();
    }
    void Add(std::shared_ptr<FCurlHttpRequest> Request)
    {
        {
            std::lock_guard<std::mutex> Guard(Lock);
            Queue.push_back(std::move(Request));
        }
        Wake.notify_all();
    }

private:
    void Run()
    {
        for (;;)
        {
            std::shared_ptr<FCurlHttpRequest> Request;
            {
                std::unique_lock<std::mutex> Guard(Lock);
                // The predicate guards against spurious wakeups.
                Wake.wait(Guard, [this] { return bStopping.load() || !Queue.empty(); });
                // Stopping wins over any requests still queued.
                if (bStopping)
                {
                    return;
                }
                Request = std::move(Queue.front());
                Queue.pop_front();
            }
            // Performed outside the lock, so Add never blocks while a transfer runs.
            Request->Perform(bStopping);
            // The lambda holds a shared pointer, which keeps the request alive until Complete has
            // run on the game thread.
            FTaskGraphInterface::Get().QueueGameThreadTask([Request] { Request->Complete(); });
        }
    }

    std::mutex Lock;
    std::condition_variable Wake;
    std::deque<std::shared_ptr<FCurlHttpRequest>> Queue;
    std::atomic<bool> bStopping{false};
    std::thread Thread;
};

FHttpThread& HttpThread()
{
    static FHttpThread Instance;
    return Instance;
}

size_t AppendBody(char* Data, size_t Size, size_t Count, void* User)
{
    static_cast<std::string*>(User)->append(Data, Size * Count);
    // Returning the full count tells curl the data was accepted; any other value would make it
    // abort the transfer.
    return Size * Count;
}

int AbortWhenStopping(void* User, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    // A nonzero return makes curl abort the transfer as soon as stopping begins.
    return static_cast<const std::atomic<bool>*>(User)->load() ? 1 : 0;
}

// Adds the certificates of a PEM file to the ones the TLS context already trusts.
CURLcode AddExtraAuthorities(CURL*, void* SslContext, void* User)
{
    const std::string& File = *static_cast<const std::string*>(User);
    BIO* In = BIO_new_file(File.c_str(), "r");
    if (!In)
    {
        return CURLE_SSL_CACERT_BADFILE;
    }
    X509_STORE* Store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(SslContext));
    int Added = 0;
    // Reads certificates until the file runs out. Each one is freed after adding, because the
    // store keeps its own reference.
    while (X509* Certificate = PEM_read_bio_X509(In, nullptr, nullptr, nullptr))
    {
        Added += X509_STORE_add_cert(Store, Certificate) == 1 ? 1 : 0;
        X509_free(Certificate);
    }
    BIO_free(In);
    // A file that adds no certificate fails the TLS setup, and with it the request.
    return Added > 0 ? CURLE_OK : CURLE_SSL_CACERT_BADFILE;
}

bool IsConnectionError(CURLcode Code)
{
    return Code == CURLE_COULDNT_RESOLVE_HOST || Code == CURLE_COULDNT_RESOLVE_PROXY || Code == CURLE_COULDNT_CONNECT ||
           Code == CURLE_OPERATION_TIMEDOUT;
}
} // namespace

bool FCurlHttpRequest::ProcessRequest()
{
    EHttpRequestStatus::Type Expected = EHttpRequestStatus::NotStarted;
    // Rejects an empty URL and any request that has already started. The compare-exchange makes
    // sure only one call can queue the request.
    if (URL.IsEmpty() || !Status.compare_exchange_strong(Expected, EHttpRequestStatus::Processing))
    {
        return false;
    }
    // This works only because CreateRequest creates the object through make_shared.
    HttpThread().Add(shared_from_this());
    return true;
}

void FCurlHttpRequest::Perform(const std::atomic<bool>& bStopping)
{
    CURL* Curl = curl_easy_init();
    if (!Curl)
    {
        Status = EHttpRequestStatus::Failed;
        return;
    }
    const std::string Address = ToUtf8String(URL);
    const std::string Method = ToUtf8String(Verb);
    std::string Received;
    curl_slist* HeaderList = nullptr;
    for (const std::string& Header : Headers)
    {
        HeaderList = curl_slist_append(HeaderList, Header.c_str());
    }
    curl_easy_setopt(Curl, CURLOPT_URL, Address.c_str());
    // Only POST sends Body. Other verbs apart from GET are sent by name with no body, and GET is
    // curl's default.
    if (Method == "POST")
    {
        curl_easy_setopt(Curl, CURLOPT_POST, 1L);
        curl_easy_setopt(Curl, CURLOPT_POSTFIELDS, Body.c_str());
        curl_easy_setopt(Curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(Body.size()));
    }
    else if (Method != "GET")
    {
        curl_easy_setopt(Curl, CURLOPT_CUSTOMREQUEST, Method.c_str());
    }
    curl_easy_setopt(Curl, CURLOPT_HTTPHEADER, HeaderList);
    curl_easy_setopt(Curl, CURLOPT_WRITEFUNCTION, AppendBody);
    curl_easy_setopt(Curl, CURLOPT_WRITEDATA, &Received);
    // Keeps curl from using signals for timeouts, which is needed when it runs off the main
    // thread.
    curl_easy_setopt(Curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(Curl, CURLOPT_TIMEOUT_MS, static_cast<long>(Timeout * 1000.0f));
    // Progress must be enabled, or the abort callback below is never called.
    curl_easy_setopt(Curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(Curl, CURLOPT_XFERINFOFUNCTION, AbortWhenStopping);
    curl_easy_setopt(Curl, CURLOPT_XFERINFODATA, &bStopping);
    curl_easy_setopt(Curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(Curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!CaFile.empty())
    {
        curl_easy_setopt(Curl, CURLOPT_SSL_CTX_FUNCTION, AddExtraAuthorities);
        curl_easy_setopt(Curl, CURLOPT_SSL_CTX_DATA, &CaFile);
    }
    const CURLcode Result = curl_easy_perform(Curl);
    long Code = 0;
    // Stays 0 when no status line arrived.
    curl_easy_getinfo(Curl, CURLINFO_RESPONSE_CODE, &Code);
    curl_slist_free_all(HeaderList);
    curl_easy_cleanup(Curl);

    // A response exists once the server sent a status line, even if the transfer broke later.
    if (Code > 0)
    {
        Response = SharedPointerInternals::FAccess::Make<FHttpResponsePtr>(
            std::make_shared<FCurlHttpResponse>(static_cast<int32>(Code), URL, std::move(Received)));
    }
    if (Result == CURLE_OK)
    {
        Status = EHttpRequestStatus::Succeeded;
    }
    else
    {
        // For example, a host that cannot be resolved, with no status line, gives
        // Failed_ConnectionError. A timeout after a status line has arrived gives plain Failed,
        // together with a Response.
        Status = Code == 0 && IsConnectionError(Result) ? EHttpRequestStatus::Failed_ConnectionError : EHttpRequestStatus::Failed;
    }
}

void FCurlHttpRequest::Complete()
{
    const bool bSucceeded = Status.load() == EHttpRequestStatus::Succeeded;
    // Copied first, so a handler that rebinds the request's delegate does not change the call
    // already in progress.
    FHttpRequestCompleteDelegate Handler = Delegate;
    Handler.ExecuteIfBound(SharedPointerInternals::FAccess::Make<FHttpRequestPtr>(std::shared_ptr<IHttpRequest>(shared_from_this())),
                           Response, bSucceeded);
}

FHttpModule& FHttpModule::Get()
{
    static FHttpModule Instance;
    return Instance;
}

TSharedRef<IHttpRequest> FHttpModule::CreateRequest()
{
    // Created through make_shared, which ProcessRequest needs for shared_from_this.
    auto Request = std::make_shared<FCurlHttpRequest>();
    FString CaFile;
    // Read for every new request, so a config change applies to requests created after it.
    if (GConfig && GConfig->GetString(TEXT("HTTP"), TEXT("ExtraCACertificateFile"), CaFile, GEngineIni))
    {
        Request->CaFile = ToUtf8String(CaFile);
    }
    Request->Timeout = HttpTimeout;
    return SharedPointerInternals::FAccess::Make<TSharedRef<IHttpRequest>>(std::shared_ptr<IHttpRequest>(std::move(Request)));
}
