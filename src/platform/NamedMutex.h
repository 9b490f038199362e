#pragma once
// Named mutexes on the session bus: org.otide.Mutex.m<SHA-1 hex of the UTF-8 name>, requested
// without queueing. A process that dies releases its names, so no stale lock survives it.

#include <QString>
#include <memory>

class NamedMutex {
public:
    enum class Result { Created, AlreadyExists, Failed };
    NamedMutex();
    ~NamedMutex();   // releases the name if held
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;

    Result Create(const QString& name);   // like CreateMutexW + GetLastError
    void Release();                       // release and close
    bool Held() const;

    static QString BusName(const QString& name);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
