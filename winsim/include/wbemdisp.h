// The WMI scripting objects: a locator, its connection, result sets, objects and properties.
#pragma once

#include <oleauto.h>

typedef enum WbemErrorEnum {
    wbemNoErr = 0,
    wbemErrFailed = (LONG)0x80041001L,
    wbemErrNotFound = (LONG)0x80041002L,
    wbemErrAccessDenied = (LONG)0x80041003L,
    wbemErrOutOfMemory = (LONG)0x80041006L,
    wbemErrInvalidParameter = (LONG)0x80041008L,
    wbemErrNotAvailable = (LONG)0x80041009L,
    wbemErrInvalidClass = (LONG)0x80041010L,
    wbemErrNotSupported = (LONG)0x8004100CL,
    wbemErrInvalidNamespace = (LONG)0x8004100EL,
    wbemErrInvalidOperation = (LONG)0x80041016L,
    wbemErrInvalidQuery = (LONG)0x80041017L,
    wbemErrInvalidQueryType = (LONG)0x80041018L,
    wbemErrInvalidObjectPath = (LONG)0x8004103AL,
    wbemErrLocalCredentials = (LONG)0x80041064L,
} WbemErrorEnum;

typedef enum WbemFlagEnum {
    wbemFlagReturnImmediately = 0x10,
    wbemFlagReturnWhenComplete = 0,
    wbemFlagBidirectional = 0,
    wbemFlagForwardOnly = 0x20,
    wbemFlagNoErrorObject = 0x40,
    wbemFlagReturnErrorObject = 0,
    wbemFlagSendStatus = 0x80,
    wbemFlagDontSendStatus = 0,
    wbemFlagEnsureLocatable = 0x100,
    wbemFlagDirectRead = 0x200,
    wbemFlagSendOnlySelected = 0,
    wbemFlagUseAmendedQualifiers = 0x20000,
} WbemFlagEnum;

typedef enum WbemCimtypeEnum {
    wbemCimtypeSint8 = 16,
    wbemCimtypeUint8 = 17,
    wbemCimtypeSint16 = 2,
    wbemCimtypeUint16 = 18,
    wbemCimtypeSint32 = 3,
    wbemCimtypeUint32 = 19,
    wbemCimtypeSint64 = 20,
    wbemCimtypeUint64 = 21,
    wbemCimtypeReal32 = 4,
    wbemCimtypeReal64 = 5,
    wbemCimtypeBoolean = 11,
    wbemCimtypeString = 8,
    wbemCimtypeDatetime = 101,
    wbemCimtypeReference = 102,
    wbemCimtypeChar16 = 103,
    wbemCimtypeObject = 13,
} WbemCimtypeEnum;

struct ISWbemServices;
struct ISWbemObjectSet;
struct ISWbemObject;
struct ISWbemPropertySet;
struct ISWbemProperty;
struct ISWbemObjectPath;

struct ISWbemLocator : IDispatch {
    virtual HRESULT STDMETHODCALLTYPE ConnectServer(BSTR strServer, BSTR strNamespace, BSTR strUser,
                                                    BSTR strPassword, BSTR strLocale, BSTR strAuthority,
                                                    LONG iSecurityFlags, IDispatch* objWbemNamedValueSet,
                                                    ISWbemServices** objWbemServices) = 0;

protected:
    ~ISWbemLocator() = default;
};

// The scripting interfaces declare the members winsim serves, in Windows' order.
struct ISWbemServices : IDispatch {
    virtual HRESULT STDMETHODCALLTYPE Get(BSTR strObjectPath, LONG iFlags, IDispatch* objWbemNamedValueSet,
                                          ISWbemObject** objWbemObject) = 0;
    virtual HRESULT STDMETHODCALLTYPE InstancesOf(BSTR strClass, LONG iFlags, IDispatch* objWbemNamedValueSet,
                                                  ISWbemObjectSet** objWbemObjectSet) = 0;
    virtual HRESULT STDMETHODCALLTYPE ExecQuery(BSTR strQuery, BSTR strQueryLanguage, LONG iFlags,
                                                IDispatch* objWbemNamedValueSet,
                                                ISWbemObjectSet** objWbemObjectSet) = 0;

protected:
    ~ISWbemServices() = default;
};

struct ISWbemObjectSet : IDispatch {
    virtual HRESULT STDMETHODCALLTYPE get__NewEnum(IUnknown** pUnk) = 0;
    virtual HRESULT STDMETHODCALLTYPE Item(BSTR strObjectPath, LONG iFlags, ISWbemObject** objWbemObject) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Count(LONG* iCount) = 0;
    virtual HRESULT STDMETHODCALLTYPE ItemIndex(LONG lIndex, ISWbemObject** objWbemObject) = 0;

protected:
    ~ISWbemObjectSet() = default;
};

struct ISWbemObject : IDispatch {
    virtual HRESULT STDMETHODCALLTYPE get_Properties_(ISWbemPropertySet** objWbemPropertySet) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Path_(ISWbemObjectPath** objWbemObjectPath) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_SystemProperties_(ISWbemPropertySet** objWbemPropertySet) = 0;

protected:
    ~ISWbemObject() = default;
};

struct ISWbemPropertySet : IDispatch {
    virtual HRESULT STDMETHODCALLTYPE get__NewEnum(IUnknown** pUnk) = 0;
    virtual HRESULT STDMETHODCALLTYPE Item(BSTR strName, LONG iFlags, ISWbemProperty** objWbemProperty) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Count(LONG* iCount) = 0;

protected:
    ~ISWbemPropertySet() = default;
};

struct ISWbemProperty : IDispatch {
    virtual HRESULT STDMETHODCALLTYPE get_Value(VARIANT* varValue) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Name(BSTR* strName) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsLocal(VARIANT_BOOL* bIsLocal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Origin(BSTR* strOrigin) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CIMType(WbemCimtypeEnum* iCimType) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsArray(VARIANT_BOOL* bIsArray) = 0;

protected:
    ~ISWbemProperty() = default;
};

// Reading only: the paths handed out name the objects they come with.
struct ISWbemObjectPath : IDispatch {
    virtual HRESULT STDMETHODCALLTYPE get_Path(BSTR* strPath) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_RelPath(BSTR* strRelPath) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Server(BSTR* strServer) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Namespace(BSTR* strNamespace) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ParentNamespace(BSTR* strParentNamespace) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_DisplayName(BSTR* strDisplayName) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Class(BSTR* strClass) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsClass(VARIANT_BOOL* bIsClass) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsSingleton(VARIANT_BOOL* bIsSingleton) = 0;

protected:
    ~ISWbemObjectPath() = default;
};

extern "C" const CLSID CLSID_SWbemLocator;
extern "C" const IID IID_ISWbemLocator;
extern "C" const IID IID_ISWbemServices;
extern "C" const IID IID_ISWbemObjectSet;
extern "C" const IID IID_ISWbemObject;
extern "C" const IID IID_ISWbemPropertySet;
extern "C" const IID IID_ISWbemProperty;
extern "C" const IID IID_ISWbemObjectPath;
